// The per-station links under /etc/X11/Xinput: keyboardN, mouseN, touchN,
// barcodeN and magreaderN, read by the display server's input setup. Each
// name is written once, straight to its final target, so no name ever
// vanishes while the links are remade. A name that cannot be made is passed
// over; when not one can be made, the stations get no input at all, and that
// is a failure.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "stationutils.h"

namespace station {
namespace {

// Link names and device targets are formed in buffers of 30 bytes; a name
// that would not fit is not made.
constexpr std::size_t k_name_size = 30;

constexpr char k_input_null[] = "/dev/input/null";
constexpr char k_dev_null[] = "/dev/null";
constexpr char k_event_base[] = "/dev/input/event";
constexpr char k_mouse_base[] = "/dev/input/mouse";

struct link_kind {
  int type;
  const char* name;
};
// The order in which each station's placeholders are made.
constexpr link_kind k_kinds[] = {
    {k_type_kbd, "keyboard"},  {k_type_bar, "barcode"},
    {k_type_mag, "magreader"}, {k_type_mse, "mouse"},
    {k_type_tch, "touch"},
};
static_assert(sizeof k_xinput_dir + sizeof "magreader" + 4 <= k_name_size,
              "every name holds a station number of four digits");

// The text, or nothing when it needs more than 29 characters.
std::optional<std::string> fitting(std::string text) {
  if (text.empty() || text.size() >= k_name_size)
    return std::nullopt;
  return text;
}

// Points `name` at `target`: a name made earlier keeps its place in the
// creation order and takes the later target.
void set_link(link_plan& plan, std::string name, std::string target) {
  const auto same_name = [&name](const link_plan_entry& link) {
    return link.name == name;
  };
  const auto it = std::find_if(plan.links.begin(), plan.links.end(), same_name);
  if (it != plan.links.end()) {
    it->target = std::move(target);
    return;
  }
  plan.links.push_back({std::move(name), std::move(target)});
}

void plan_placeholders(link_plan& plan, bool runtime_conf) {
  for (int station = 0; station < k_placeholder_stations; ++station) {
    for (const link_kind& kind : k_kinds) {
      if (std::optional<std::string> name =
              fitting(input_link_name(kind.type, station)))
        set_link(plan, std::move(*name),
                 placeholder_target(kind.type, runtime_conf));
    }
  }
}

// The link maker's temporary name beside the links, one per process.
std::string temp_link_name() {
  return std::string(k_xinput_dir) + "/.link-" + std::to_string(writer_pid());
}

// Makes `temp` a link to `target`: 0, or the errno that kept it. A link of
// that name is left by an earlier process of the same id that was cut short,
// and is replaced.
int make_temp_link(const std::string& target, const std::string& temp) {
  if (::symlink(target.c_str(), temp.c_str()) == 0)
    return 0;
  if (errno != EEXIST)
    return errno;
  ::unlink(temp.c_str());
  return ::symlink(target.c_str(), temp.c_str()) == 0 ? 0 : errno;
}

// Creates the link under a temporary name beside it and renames it over the
// name, so a reader sees the old link or the new one, never none: 0, or the
// errno that kept it. The temporary link never stays behind.
int write_link(const link_plan_entry& link, const std::string& temp) {
  if (const int error = make_temp_link(link.target, temp))
    return error;
  if (::rename(temp.c_str(), link.name.c_str()) == 0)
    return 0;
  const int error = errno;
  ::unlink(temp.c_str());
  return error;
}

}  // namespace

std::string_view input_link_kind(int type) {
  for (const link_kind& kind : k_kinds) {
    if (kind.type == type)
      return kind.name;
  }
  return {};
}

std::optional<int> input_link_type(std::string_view name) {
  for (const link_kind& kind : k_kinds) {
    if (kind.name == name)
      return kind.type;
  }
  return std::nullopt;
}

std::string_view kind_or_label(int type) {
  const std::string_view kind = input_link_kind(type);
  return kind.empty() ? type_label(type) : kind;
}

std::string input_link_name(int type, int station) {
  const std::string_view kind = input_link_kind(type);
  if (kind.empty())
    return {};
  return std::string(k_xinput_dir) + "/" + std::string(kind) +
         std::to_string(station);
}

std::string input_link_target(const usbinput_entry& entry) {
  if (input_link_kind(entry.type).empty())
    return {};
  if (entry.type == k_type_mse)
    return k_mouse_base + std::to_string(entry.mouse);
  return k_event_base + std::to_string(entry.event);
}

const char* placeholder_target(int type, bool runtime_conf) {
  return type == k_type_mse && !runtime_conf ? k_dev_null : k_input_null;
}

bool is_placeholder_target(std::string_view target) {
  return target == k_input_null || target == k_dev_null;
}

link_plan plan_links(std::span<const usbinput_entry> table, bool runtime_conf) {
  link_plan plan;
  plan_placeholders(plan, runtime_conf);
  for (const usbinput_entry& entry : table) {
    if (input_link_kind(entry.type).empty()) {
      plan.bad_type = true;
      return plan;
    }
    const std::optional<std::string> name =
        fitting(input_link_name(entry.type, entry.screen));
    const std::optional<std::string> target = fitting(input_link_target(entry));
    if (name && target)
      set_link(plan, *name, *target);
  }
  return plan;
}

link_outcome write_links(const link_plan& plan) {
  link_outcome outcome;
  const std::string temp = temp_link_name();
  for (const link_plan_entry& link : plan.links) {
    if (const int error = write_link(link, temp))
      outcome.failures.push_back({link.name, error});
    else
      ++outcome.made;
  }
  return outcome;
}

std::string format_link_failures(const link_outcome& outcome) {
  if (outcome.none_made())
    return "Error: Unable to make the links in " + std::string(k_xinput_dir) +
           ": " + std::strerror(outcome.failures.front().error) + "\n";
  std::string text;
  for (const link_failure& failure : outcome.failures)
    text += "Unable to make the link " + failure.name + ": " +
            std::strerror(failure.error) + "\n";
  return text;
}

int probe_link_directory() {
  const std::string temp = temp_link_name();
  if (const int error = make_temp_link(k_input_null, temp))
    return error;
  ::unlink(temp.c_str());
  return 0;
}

int make_planned_links(const link_plan& plan) {
  const link_outcome outcome = write_links(plan);
  std::fputs(format_link_failures(outcome).c_str(), stderr);
  return plan.bad_type || outcome.none_made() ? -1 : 0;
}

int make_link_for_usbinput(std::span<const usbinput_entry> table,
                           bool runtime_conf) {
  return make_planned_links(plan_links(table, runtime_conf));
}

}  // namespace station
