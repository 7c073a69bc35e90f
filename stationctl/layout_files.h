// The files an assignment reads and replaces: the station count, the device
// table, the hub table, the links and the status file.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assignment.h"
#include "cli.h"
#include "result.h"
#include "stationutils.h"

namespace station::ctl {

// The tables as read before anything is changed.
struct layout_tables {
  int station_count = 0;
  device_table devices{};
  int count = 0;
  usbhub_list hubs;                     // file order: the last line wins
  std::optional<std::string> hub_text;  // the hub file as it was; nothing: none
  int unreadable_hub_lines = 0;
  remembered_list remembered;                  // absent devices, oldest first
  std::optional<std::string> remembered_text;  // the memory file as it was
  joined_list joined;                          // devices placed by their hub
  std::optional<std::string> joined_text;      // the joined file as it was
  screen_list screens;  // the graphics devices of the stations
  int unreadable_screen_lines = 0;
  screen_list screens_as_read;
  // The device and hub tables as read, which a change leaves as they are:
  // the seats were decided from these until the change is written.
  std::vector<usbinput_entry> devices_as_read;
  usbhub_list hubs_as_read;  // file order

  std::span<usbinput_entry> table() {
    return {devices.data(), static_cast<std::size_t>(count)};
  }
};

// Where a symbolic link points; nothing when path is no link.
std::optional<std::string> read_link_target(const std::string& path);

// The station count of /etc/X11/stations, or why it cannot be read or used.
result<int> read_station_count();

// True when the placeholder mouse links point at /dev/input/null, as a run
// with -r leaves them: republished placeholders keep that kind.
bool placeholders_were_runtime();

// Done when the links are left alone or a link can be made in
// /etc/X11/Xinput now; else why not, ending "nothing changed". Nothing is
// left behind.
result<void> check_links_can_be_made(link_choice links);

// The text of a file a command can go without; nothing when it is missing
// or refused, and a refused file is named on `err` (report_unreadable).
std::optional<std::string> read_optional_file(const char* path,
                                              std::ostream& err);
// The memory of absent devices as read_optional_file reads it, a symbolic
// link at its name refused.
std::optional<std::string> read_remembered(std::ostream& err);
// The whole text of a file stationctl needs, or "cannot read PATH: REASON"
// with the reason it was refused (missing, no regular file, too large, the
// open's own error), followed by `when_missing` for a missing file.
result<std::string> read_needed_file(const char* path,
                                     std::string_view when_missing = {});
// /etc/usbinput and /etc/usbhub (which may be missing; named on `err` when
// refused) into `tables`; or why /etc/usbinput cannot be read, followed by
// `when_missing` when it is not there at all.
result<void> read_device_tables(layout_tables& tables, std::ostream& err,
                                std::string_view when_missing = {});
// The station count, /etc/usbinput, /etc/usbhub and the memory of absent
// devices (which may be missing; named on `err` when refused); or why a
// needed table cannot be read.
result<layout_tables> load_layout_tables(std::ostream& err);

// The tables of a change, and the one-writer lock held for its whole
// read-decide-write cycle.
struct locked_tables {
  state_lock lock;
  layout_tables tables;
};
// Holds the one-writer lock; or why it cannot be taken within the writers'
// bound ("only root can change the stations ..." for another user).
result<state_lock> lock_for_change();
// Takes the lock, then reads the tables; or why the lock cannot be taken
// within the writers' bound or a needed table cannot be read.
result<locked_tables> load_tables_for_change(std::ostream& err);
// Holds the lock shared, so that the tables read are a pair no writer is
// changing; after the readers' bound the files are read as they are. The
// lock file is opened read-only: a command that only reads creates and
// changes nothing, not even the lock.
state_lock lock_for_reading();

// One line per change ("keyboard #3 usb-…: station 2 -> 0, provisional ->
// confirmed"); for no change, what the device already is.
std::string describe_change(const layout_change& change,
                            std::span<const usbinput_entry> table,
                            std::size_t index);

// The status line's counts for a table: totals by kind, confirmed keyboards
// and mice as assigned, stations as /etc/X11/stations gives them.
configstat_counts count_configstat(std::span<const usbinput_entry> table,
                                   int station_count);

// Makes of the change what the next run would (place_desks), then replaces
// what it touches (the hub table, the device table with its log copy, the
// memory of absent devices and the list of devices placed by their hub, the
// links unless left, the status file) and reports what changed; the exit
// status. Checks first, so that a refusal changes nothing: a link directory
// that takes no link is such a refusal. A link passed over is named and does
// not fail the change.
int commit_layout_change(layout_tables& tables, layout_change change,
                         std::size_t index, link_choice links,
                         std::ostream& out, std::ostream& err,
                         hub_joining joining = hub_joining::followers);
// The device at `index` takes `station`, confirmed, as assign does: the
// memory of an absent device of its kind on that station ends, and the
// change is committed; the exit status.
int commit_assignment(layout_tables& tables, std::size_t index, int station,
                      link_choice links, std::ostream& out, std::ostream& err);

}  // namespace station::ctl
