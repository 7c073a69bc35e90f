// The per-station links under /etc/X11/Xinput: keyboardN, mouseN, touchN,
// barcodeN and magreaderN, read by the display server's input setup. Each
// name is written once, straight to its final target, so no name ever
// vanishes while the links are remade.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// Creates the link under a temporary name beside it and renames it over the
// name, so a reader sees the old link or the new one, never none. Failures
// are quiet; the temporary link never stays behind.
void write_link(const link_plan_entry& link, const std::string& temp) {
  if (::symlink(link.target.c_str(), temp.c_str()) != 0) {
    if (errno != EEXIST)
      return;
    // Left by an earlier process of the same id that was cut short.
    ::unlink(temp.c_str());
    if (::symlink(link.target.c_str(), temp.c_str()) != 0)
      return;
  }
  if (::rename(temp.c_str(), link.name.c_str()) != 0)
    ::unlink(temp.c_str());
}

}  // namespace

std::string_view input_link_kind(int type) {
  for (const link_kind& kind : k_kinds) {
    if (kind.type == type)
      return kind.name;
  }
  return {};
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

int make_link_for_usbinput(std::span<const usbinput_entry> table,
                           bool runtime_conf) {
  const link_plan plan = plan_links(table, runtime_conf);
  const std::string temp =
      std::string(k_xinput_dir) + "/.link-" + std::to_string(::getpid());
  for (const link_plan_entry& link : plan.links)
    write_link(link, temp);
  return plan.bad_type ? -1 : 0;
}

}  // namespace station
