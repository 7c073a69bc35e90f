// The commands status, lookup, assign and unassign: each reads what it
// needs, hands it to the decisions, and writes or shows the result.
#include "commands.h"

#include <ostream>
#include <vector>

#include "assignment.h"
#include "device_choice.h"
#include "layout_files.h"
#include "status.h"
#include "status_tree.h"

namespace station::ctl {

namespace {

// The device a DEVICE argument names, one that can serve a station.
std::optional<std::size_t> choose_station_device(layout_tables& tables,
                                                 const std::string& arg,
                                                 std::ostream& err) {
  const device_choice choice = choose_device(tables.table(), arg);
  if (!choice.index) {
    report_failure(err, choice.error);
    return std::nullopt;
  }
  const int type = tables.table()[*choice.index].type;
  if (input_link_kind(type).empty()) {
    report_failure(err, "DEVICE \"" + arg + "\": device #" +
                            std::to_string(*choice.index) + " has type " +
                            std::to_string(type) + ", which serves no station");
    return std::nullopt;
  }
  return choice.index;
}

}  // namespace

int run_status(const cli_request& request, std::ostream& out,
               std::ostream& err) {
  std::optional<layout_tables> tables;
  std::map<std::string, std::string> links;
  std::optional<configstat_counts> configstat;
  {
    const state_lock lock = lock_for_reading();
    tables = load_layout_tables(err);
    if (!tables)
      return k_exit_failed;
    links = read_links(tables->station_count);
    configstat = read_configstat();
  }
  if (tables->unreadable_hub_lines > 0)
    report_failure(err, std::string(k_usbhub_path) + ": " +
                            std::to_string(tables->unreadable_hub_lines) +
                            " unreadable line(s) not shown");
  const std::optional<std::vector<usbinput_entry>> now = discover_now(err);

  status_inputs in;
  in.station_count = tables->station_count;
  in.table = tables->table();
  in.hubs = &tables->hubs;
  in.links = &links;
  in.configstat = configstat;
  in.remembered = tables->remembered;
  if (now)
    in.kernel = std::span<const usbinput_entry>(*now);
  if (request.format == status_format::tree) {
    out << render_status_tree(build_status_tree(in), colour_for_stream(out));
    return k_exit_ok;
  }
  const status_model model = build_status_model(in);
  out << (request.format == status_format::json ? render_status_json(model)
                                                : render_status_text(model));
  return k_exit_ok;
}

// Intended: -1 is the library's failure, already explained on standard
// error; a hub line can hold no other negative station that means anything.
int run_lookup(const cli_request& request, std::ostream& out,
               std::ostream& err) {
  int station = -1;
  {
    const state_lock lock = lock_for_reading();
    station = get_screenNum_from_Devpath(request.devpath);
  }
  if (station < 0) {
    if (station != -1)
      report_failure(err, std::string(k_usbhub_path) + " gives station " +
                              std::to_string(station) + " for " +
                              request.devpath);
    return k_exit_failed;
  }
  if (request.lookup == lookup_format::udev)
    out << "STATION=";
  out << station << "\n";
  return k_exit_ok;
}

int run_assign(const cli_request& request, std::ostream& out,
               std::ostream& err) {
  const std::optional<state_lock> lock = lock_for_change(err);
  if (!lock)
    return k_exit_failed;
  std::optional<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return k_exit_failed;
  const std::optional<std::size_t> index =
      choose_station_device(*tables, request.device, err);
  if (!index)
    return k_exit_failed;
  const station_choice station =
      choose_station(request.station, tables->station_count);
  if (!station.station) {
    report_failure(err, station.error);
    return k_exit_failed;
  }
  return commit_assignment(*tables, *index, *station.station, request.links,
                           out, err);
}

int run_unassign(const cli_request& request, std::ostream& out,
                 std::ostream& err) {
  const std::optional<state_lock> lock = lock_for_change(err);
  if (!lock)
    return k_exit_failed;
  std::optional<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return k_exit_failed;
  const std::optional<std::size_t> index =
      choose_station_device(*tables, request.device, err);
  if (!index)
    return k_exit_failed;
  layout_change change = unassign_device(tables->table(), tables->hubs, *index);
  const usbinput_entry& device = tables->table()[*index];
  end_remembered(change, tables->remembered, device.type, device.screen);
  return commit_layout_change(*tables, change, *index, request.links, out, err);
}

}  // namespace station::ctl
