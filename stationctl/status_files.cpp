// Reading what status shows: the links as they are, the status line, and
// the kernel's listing classified as a run of stationinput would classify
// it. Nothing is written here.
#include "status_files.h"

#include <ostream>

#include "configurator.h"

namespace station::ctl {

std::map<std::string, std::string> read_links(int station_count) {
  std::map<std::string, std::string> links;
  for (const std::string& name : status_link_names(station_count)) {
    if (auto target = read_link_target(name))
      links.emplace(name, std::move(*target));
  }
  return links;
}

std::optional<configstat_counts> read_configstat() {
  const std::optional<std::string> text = read_whole_file(k_configstat_path);
  if (!text)
    return std::nullopt;
  return parse_configstat(std::string_view(*text).substr(0, text->find('\n')));
}

std::optional<std::vector<usbinput_entry>> discover_now(std::ostream& err) {
  const std::optional<std::string> listing = read_whole_file(k_devices_path);
  if (!listing)
    return std::nullopt;
  configurator_state state;
  load_inputtable(k_override_table_path, state.usbtable_head);
  load_inputtable(k_blacklist_path, state.blacklist_head);
  std::string notes;
  sysfs_input_reader sysfs;
  discover_devices(state, *listing, sysfs, notes);
  free_inputtables(state);
  err << notes;
  const std::span<const usbinput_entry> found = state.devices();
  return std::vector<usbinput_entry>(found.begin(), found.end());
}

result<status_files> read_status_files() {
  const state_lock lock = lock_for_reading();
  result<layout_tables> tables = load_layout_tables();
  if (!tables)
    return failure{tables.error()};
  std::map<std::string, std::string> links = read_links(tables->station_count);
  return status_files{std::move(*tables), std::move(links), read_configstat(),
                      read_seat_export()};
}

status_inputs status_inputs_of(status_files& files) {
  status_inputs in;
  in.station_count = files.tables.station_count;
  in.table = files.tables.table();
  in.hubs = &files.tables.hubs;
  in.links = &files.links;
  in.configstat = files.configstat;
  in.remembered = files.tables.remembered;
  in.seats = files.seats;
  return in;
}

}  // namespace station::ctl
