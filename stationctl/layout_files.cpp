// Reading the seat layout's files before a change, and replacing them after
// it: every check comes before the first write (whether a link can be made
// in /etc/X11/Xinput too), the hub table is written before the device table
// and put back when the device table cannot be replaced, so a refused change
// leaves the tables as they were. The links follow the tables. What a change
// did is told in one line per device, hub and ended memory.
#include "layout_files.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "report.h"
#include "screens.h"
#include "seats.h"
#include "station_text.h"
#include "status_files.h"
#include "table_rules.h"

namespace station::ctl {
namespace {

std::string state_name(const usbinput_entry& entry) {
  return std::string(confirmation_name(is_confirmed(entry)));
}

std::string name_device(const usbinput_entry& entry, std::size_t index) {
  return std::string(kind_or_label(entry.type)) + " #" + std::to_string(index) +
         " " + std::string(path_text(entry.path));
}

std::string describe_device(const device_change& c) {
  std::string line = name_device(c.after, c.index) + ": station " +
                     std::to_string(c.before.screen);
  if (c.before.screen != c.after.screen)
    line += " -> " + std::to_string(c.after.screen);
  line += ", " + state_name(c.before);
  if (c.before.configured != c.after.configured)
    line += " -> " + state_name(c.after);
  return line + "\n";
}

std::string describe_remembered(const remembered_entry& entry) {
  return "remembered " + std::string(input_link_kind(entry.type)) + " " +
         std::string(path_text(entry.path)) +
         " (absent) no longer holds station " + std::to_string(entry.screen) +
         "\n";
}

std::string describe_hub(const usbhub_entry& hub, std::string_view verb) {
  return "hub " + std::string(hub_name(hub)) + " (level " +
         std::to_string(hub.level) + ") " + std::string(verb) + " station " +
         std::to_string(hub.screen) + "\n";
}

// The first entry whose type is outside 1 to 5, which the link maker stops
// at.
std::optional<std::size_t> find_unlinkable(
    std::span<const usbinput_entry> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (input_link_kind(table[i].type).empty())
      return i;
  }
  return std::nullopt;
}

// True when the placeholder mouse links point at /dev/input/null, as a run
// with -r leaves them; given the targets of mouse0 to mouse9.
bool mouse_placeholders_are_runtime(
    std::span<const std::optional<std::string>> mouse_links) {
  return std::any_of(
      mouse_links.begin(), mouse_links.end(), [](const auto& target) {
        return target && *target == placeholder_target(k_type_mse, true);
      });
}

// Puts the hub table back as it was: its old bytes, or no file.
bool restore_hub_file(const layout_tables& tables) {
  if (!tables.hub_text)
    return ::unlink(k_usbhub_path) == 0 || errno == ENOENT;
  return replace_file(k_usbhub_path, *tables.hub_text) == replace_status::ok;
}

// Done, or why the change must not be written.
result<void> allow_change(layout_tables& tables, const layout_change& change,
                          link_choice links) {
  if (change.touches_hubs() && tables.unreadable_hub_lines > 0)
    return failure{
        "/etc/usbhub holds " + std::to_string(tables.unreadable_hub_lines) +
        " unreadable line(s); mend or remove them first; nothing changed"};
  if (links == link_choice::leave)
    return {};
  if (const auto bad = find_unlinkable(tables.table()))
    return failure{"/etc/usbinput: device #" + std::to_string(*bad) +
                   " has type " + std::to_string(tables.table()[*bad].type) +
                   ", which has no link; nothing changed (--no-links leaves "
                   "the links alone)"};
  return check_links_can_be_made(links);
}

// Makes the links of the changed table, naming each one passed over; false
// when not one could be made (said too).
bool publish_links(layout_tables& tables, std::ostream& err) {
  const link_outcome made =
      write_links(plan_links(tables.table(), placeholders_were_runtime()));
  if (made.none_made()) {
    report_failure(err, std::string("the tables are changed, but the links "
                                    "in ") +
                            k_xinput_dir + " cannot be made: " +
                            std::strerror(made.failures.front().error));
    return false;
  }
  for (const link_failure& failure : made.failures)
    report_failure(err, "cannot make the link " + failure.name + ": " +
                            std::strerror(failure.error));
  return true;
}

// The text of a file read, or nothing; a refused file is named on `err`.
std::optional<std::string> text_or_report(const char* path, file_text file,
                                          std::ostream& err) {
  if (file.status == read_status::refused)
    report_unreadable(err, path, file.why);
  if (file.status != read_status::ok)
    return std::nullopt;
  return std::move(file.text);
}

// Replaces the list of devices placed by their hub when the change moved
// it; true when it is as the change leaves it.
bool write_joined(const layout_tables& tables, const layout_change& change) {
  return !change.joined_changed ||
         update_joined_file(tables.joined_text, tables.joined) == 0;
}

// A change that only ends the memory of absent devices, or the marks of
// devices placed by their hub, writes only that.
int commit_state_files(const layout_tables& tables, const layout_change& change,
                       const std::string& report, std::ostream& out,
                       std::ostream& err) {
  if (!change.remembered_ended.empty() &&
      update_remembered_file(tables.remembered_text, tables.remembered) != 0)
    return fail_with(err, std::string("cannot replace ") + k_remembered_path +
                              "; nothing changed");
  if (!write_joined(tables, change))
    return fail_with(err, std::string("cannot replace ") + k_joined_path);
  out << escape_lines_for_terminal(report);
  return k_exit_ok;
}

}  // namespace

std::string describe_change(const layout_change& change,
                            std::span<const usbinput_entry> table,
                            std::size_t index) {
  std::string text;
  if (change.empty()) {
    const usbinput_entry& device = table[index];
    text = "nothing to change: " + name_device(device, index) +
           " is on station " + std::to_string(device.screen) + ", " +
           state_name(device) + "\n";
  }
  for (const device_change& c : change.devices)
    text += describe_device(c);
  for (const usbhub_entry& hub : change.hubs_removed)
    text += describe_hub(hub, "no longer serves");
  for (const usbhub_entry& hub : change.hubs_added)
    text += describe_hub(hub, "now serves");
  for (const remembered_entry& entry : change.remembered_ended)
    text += describe_remembered(entry);
  for (const usbinput_entry& device : change.no_longer_joined)
    text += std::string(kind_or_label(device.type)) + " " +
            std::string(path_text(device.path)) + " keeps station " +
            std::to_string(device.screen) +
            " by hand now, no longer by its hub\n";
  if (!change.hub_note.empty())
    text += "no hub recorded: " + change.hub_note + "\n";
  for (const screen_change& screen : change.screens)
    text += describe_screen_change(screen, card_at(screen.place));
  return text;
}

configstat_counts count_configstat(std::span<const usbinput_entry> table,
                                   int station_count) {
  int kbd = 0, mse = 0, bar = 0, mag = 0, tch = 0;
  update_device_num(table, kbd, mse, bar, mag, tch);
  const assigned_counts confirmed = count_confirmed(table);
  return {station_count, confirmed.kbd, kbd, confirmed.kbd, mse, confirmed.mse};
}

result<int> read_station_count() {
  const result<std::string> text = read_needed_file(k_stations_path);
  if (!text)
    return failure{text.error()};
  const std::optional<int> count = parse_station_count(*text);
  if (!count)
    return failure{std::string(k_stations_path) +
                   " does not begin with the number of stations"};
  if (std::optional<std::string> refusal = station_count_refusal(*count))
    return failure{std::move(*refusal)};
  return *count;
}

bool placeholders_were_runtime() {
  std::vector<std::optional<std::string>> mice;
  for (int station = 0; station < k_placeholder_stations; ++station)
    mice.push_back(read_link_target(input_link_name(k_type_mse, station)));
  return mouse_placeholders_are_runtime(mice);
}

std::optional<std::string> read_link_target(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0)
    return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

result<void> check_links_can_be_made(link_choice links) {
  if (links == link_choice::leave)
    return {};
  if (const int error = probe_link_directory())
    return failure{std::string("cannot make the links in ") + k_xinput_dir +
                   ": " + std::strerror(error) + "; nothing changed"};
  return {};
}

result<std::string> read_needed_file(const char* path,
                                     std::string_view when_missing) {
  file_text file = read_bounded_file(path);
  if (file.status == read_status::ok)
    return std::move(file.text);
  if (file.status == read_status::missing)
    return failure{std::string("cannot read ") + path + ": " +
                   std::strerror(file.error) + std::string(when_missing)};
  return failure{std::string("cannot read ") + path + ": " + file.why};
}

std::optional<std::string> read_optional_file(const char* path,
                                              std::ostream& err) {
  return text_or_report(path, read_bounded_file(path), err);
}

std::optional<std::string> read_remembered(std::ostream& err) {
  return text_or_report(k_remembered_path, read_remembered_file(), err);
}

result<void> read_device_tables(layout_tables& tables, std::ostream& err,
                                std::string_view when_missing) {
  const result<std::string> text =
      read_needed_file(k_usbinput_path, when_missing);
  if (!text)
    return failure{text.error()};
  tables.count = parse_usbinput(*text, tables.devices);
  tables.hub_text = read_optional_file(k_usbhub_path, err);
  if (tables.hub_text) {
    tables.unreadable_hub_lines = parse_usbhub(*tables.hub_text, tables.hubs);
    tables.hubs.reverse();  // the list holds the last line first
  }
  tables.devices_as_read.assign(tables.table().begin(), tables.table().end());
  tables.hubs_as_read = tables.hubs;
  return {};
}

result<layout_tables> load_layout_tables(std::ostream& err) {
  layout_tables tables;
  const result<int> count = read_station_count();
  if (!count)
    return failure{count.error()};
  tables.station_count = *count;
  if (const result<void> read = read_device_tables(
          tables, err, " (stationinput writes it on its first run)");
      !read)
    return failure{read.error()};
  tables.remembered_text = read_remembered(err);
  if (tables.remembered_text)
    tables.remembered = parse_remembered(*tables.remembered_text);
  tables.joined_text = text_or_report(
      k_joined_path,
      read_bounded_file(k_joined_path, k_read_bound, link_rule::refuse), err);
  if (tables.joined_text)
    tables.joined = parse_joined(*tables.joined_text);
  if (const std::optional<std::string> screens =
          text_or_report(k_screens_path, read_screens_file(), err)) {
    screen_table parsed = parse_screens(*screens);
    tables.screens = std::move(parsed.screens);
    tables.unreadable_screen_lines = parsed.unreadable_lines;
    tables.screens_as_read = tables.screens;
  }
  return tables;
}

result<state_lock> lock_for_change() {
  state_lock lock = take_state_lock(lock_mode::exclusive, k_writer_wait_ms);
  if (lock.held())
    return lock;
  if (lock.status() == lock_status::timed_out)
    return failure{describe_lock_holder(lock) + " holds " + k_lock_path +
                   "; nothing changed"};
  const std::string reason = std::string("cannot lock ") + k_lock_path + ": " +
                             std::strerror(lock.error());
  if (lock.error() == EACCES && ::geteuid() != 0)
    return failure{"only root can change the stations (" + reason +
                   "); nothing changed"};
  return failure{reason + "; nothing changed"};
}

result<locked_tables> load_tables_for_change(std::ostream& err) {
  result<state_lock> lock = lock_for_change();
  if (!lock)
    return failure{lock.error()};
  result<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return failure{tables.error()};
  return locked_tables{std::move(*lock), std::move(*tables)};
}

state_lock lock_for_reading() {
  return take_state_lock_read_only(k_reader_wait_ms);
}

int commit_assignment(layout_tables& tables, std::size_t index, int station,
                      link_choice links, std::ostream& out, std::ostream& err) {
  layout_change change =
      assign_device(tables.table(), tables.hubs, index, station);
  end_remembered(change, tables.remembered, tables.table()[index].type,
                 station);
  return commit_layout_change(tables, change, index, links, out, err);
}

// The display server rereads the links on SIGUSR2, which xsignal sends, as
// the hot-plug watcher has it sent after a run that moved a link; a change
// that moved none (a device unconfirmed where it is) tells it nothing. xsignal
// is taken from beside stationctl (both live in /usr/sbin); it says nothing and
// ends with 1 whether it signalled or not, so only a failure to start it is
// reported.
void tell_display_server(std::ostream& out, std::ostream& err) {
  std::error_code error;
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string xsignal = (self.parent_path() / "xsignal").string();
  char* const argv[] = {const_cast<char*>("xsignal"), nullptr};
  char* const envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = error ? error.value()
                            : ::posix_spawn(&pid, xsignal.c_str(), nullptr,
                                            nullptr, argv, envp);
  if (spawned != 0) {
    report_failure(err, "cannot run " + xsignal + ": " +
                            std::strerror(spawned) +
                            "; the display server was not told (run xsignal)");
    return;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out << "told the display server to reread the links (xsignal)\n";
}

int commit_layout_change(layout_tables& tables, layout_change change,
                         std::size_t index, link_choice links,
                         std::ostream& out, std::ostream& err,
                         hub_joining joining) {
  place_desks(tables.table(), tables.hubs, tables.devices_as_read,
              tables.joined, change, index, joining);
  const std::string report = describe_change(change, tables.table(), index);
  if (change.empty()) {
    out << escape_lines_for_terminal(report);
    return k_exit_ok;
  }
  if (change.devices.empty() && !change.touches_hubs() &&
      change.screens.empty())
    return commit_state_files(tables, change, report, out, err);
  if (const result<void> allowed = allow_change(tables, change, links);
      !allowed)
    return fail_with(err, allowed.error());
  if (change.touches_hubs() && create_usbhub(tables.hubs) != 0)
    return fail_with(err, std::string("cannot replace ") + k_usbhub_path +
                              " (see " + k_start_log_path +
                              "); nothing changed");
  if (create_usbinput(tables.table(), true) != 0) {
    const bool restored = !change.touches_hubs() || restore_hub_file(tables);
    return fail_with(err, std::string("cannot replace ") + k_usbinput_path +
                              " (see " + k_start_log_path + "); " +
                              (restored ? "nothing changed"
                                        : "/etc/usbhub could not be put back"));
  }
  const bool remembered_written =
      change.remembered_ended.empty() ||
      update_remembered_file(tables.remembered_text, tables.remembered) == 0;
  // After the table, as a run writes it: a cut change leaves a device the
  // hub confirmed unlisted at worst, which then keeps its station.
  const bool joined_written = write_joined(tables, change);
  const result<void> screens_written =
      change.screens.empty() ? result<void>()
                             : write_screens(change.screens_after);
  if (!change.screens.empty() && screens_written)
    tables.screens = change.screens_after;
  const std::map<std::string, std::string> links_before =
      links == link_choice::publish ? read_links(tables.station_count)
                                    : std::map<std::string, std::string>();
  const bool linked = links == link_choice::leave || publish_links(tables, err);
  const configstat_counts c =
      count_configstat(tables.table(), tables.station_count);
  out << escape_lines_for_terminal(report);
  announce_changed_seats(tables, out, err);
  // The status file lives beside the links: when no link could be made, it
  // cannot be either, and the links are what the administrator must mend.
  if (linked &&
      create_configstat(c.total_station, c.assigned_station, c.total_kbd,
                        c.assigned_kbd, c.total_mse, c.assigned_mse) != 0)
    return fail_with(err, std::string("the tables are changed, but ") +
                              k_configstat_path + " cannot be replaced");
  if (linked && links == link_choice::publish &&
      read_links(tables.station_count) != links_before)
    tell_display_server(out, err);
  if (!remembered_written)
    return fail_with(err, std::string("the tables are changed, but ") +
                              k_remembered_path + " cannot be replaced");
  if (!joined_written)
    return fail_with(err, std::string("the tables are changed, but ") +
                              k_joined_path + " cannot be replaced");
  if (!screens_written)
    return fail_with(err,
                     "the tables are changed, but " + screens_written.error());
  return linked ? k_exit_ok : k_exit_failed;
}

}  // namespace station::ctl
