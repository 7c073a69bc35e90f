// The commands status, lookup, assign and unassign: each reads what it
// needs, hands it to the decisions, and writes or shows the result.
#include "commands.h"

#include <ostream>
#include <vector>

#include "assignment.h"
#include "device_choice.h"
#include "layout_files.h"
#include "report.h"
#include "screens.h"
#include "seats.h"
#include "status.h"
#include "status_files.h"
#include "status_tree.h"
#include "udev_lookup.h"

namespace station::ctl {
namespace {

// The device a DEVICE argument names, one that can serve a station.
result<std::size_t> choose_station_device(layout_tables& tables,
                                          const std::string& arg) {
  // choose_device picks the entry, then any entry whose type input_link_kind maps to an empty kind
  // is refused, so device #3 of such a type gives a failure naming its index and type instead of
  // an index.
  result<std::size_t> index = choose_device(tables.table(), arg);
  if (!index)
    return index;
  const int type = tables.table()[*index].type;
  if (input_link_kind(type).empty())
    return failure{"DEVICE \"" + arg + "\": device #" + std::to_string(*index) +
                   " has type " + std::to_string(type) +
                   ", which serves no station"};
  return index;
}

// Runs `change` on the tables, read under the writers' lock, and on the
// device the request names; the exit status.
template <typename Change>
int change_device(const cli_request& request, std::ostream& err,
                  Change change) {
  // The device is chosen from the same tables that load_tables_for_change returns, so the index
  // handed to change refers to what was read for this change; either failure goes to err and
  // becomes the exit status before change runs.
  result<locked_tables> locked = load_tables_for_change(err);
  if (!locked)
    return fail_with(err, locked.error());
  const result<std::size_t> index =
      choose_station_device(locked->tables, request.device);
  if (!index)
    return fail_with(err, index.error());
  return change(locked->tables, *index);
}

}  // namespace

int run_status(const cli_request& request, std::ostream& out,
               std::ostream& err) {
  result<status_files> files = read_status_files(err);
  if (!files)
    return fail_with(err, files.error());
  // Unreadable hub lines do not stop the status: their count is reported on err and the rest is
  // still shown.
  if (files->tables.unreadable_hub_lines > 0)
    report_failure(err, std::string(k_usbhub_path) + ": " +
                            std::to_string(files->tables.unreadable_hub_lines) +
                            " unreadable line(s) not shown");
  // identities lives on this stack frame and in.identities points at it, so it has to outlive
  // every render below.
  kernel_identities identities;
  const std::optional<std::vector<usbinput_entry>> now =
      discover_now(err, &identities);

  status_inputs in = status_inputs_of(*files);
  in.identities = &identities;
  // When discover_now gives nothing, in.kernel keeps whatever status_inputs_of set, and the status
  // is built from the files alone.
  if (now)
    in.kernel = std::span<const usbinput_entry>(*now);
  // The tree format also appends the seat section, while json and text both render from one
  // status_model.
  if (request.format == status_format::tree) {
    out << render_status_tree(build_status_tree(in), colour_for_stream(out))
        << render_seat_section(in.station_count, in.seats);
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
  if (request.lookup == lookup_format::seat)
    return run_seat_lookup(request, out);
  const int station = lookup_devpath_station(request.devpath);
  if (station < 0) {
    if (station != -1)
      report_failure(err, std::string(k_usbhub_path) + " gives station " +
                              std::to_string(station) + " for " +
                              request.devpath);
    return k_exit_failed;
  }
  // The udev format prints a KEY=VALUE line, so station 2 gives STATION=2; the plain format prints
  // just 2.
  if (request.lookup == lookup_format::udev)
    out << "STATION=";
  out << station << "\n";
  return k_exit_ok;
}

int run_assign(const cli_request& request, std::ostream& out,
               std::ostream& err) {
  // A graphics device is handed to the screen command before any input tables are loaded.
  if (names_graphics_device(request.device))
    return run_screen_assign(request, out, err);
  return change_device(
      request, err, [&](layout_tables& tables, std::size_t index) {
        // The station is checked against the station_count of the tables read for this change, so
        // a STATION of 3 with three stations is refused before anything is committed.
        const result<int> station =
            choose_station(request.station, tables.station_count);
        if (!station)
          return fail_with(err, station.error());
        return commit_assignment(tables, index, *station, request.links, out,
                                 err);
      });
}

int run_unassign(const cli_request& request, std::ostream& out,
                 std::ostream& err) {
  if (names_graphics_device(request.device))
    return run_screen_unassign(request, out, err);
  return change_device(
      request, err, [&](layout_tables& tables, std::size_t index) {
        layout_change change =
            unassign_device(tables.table(), tables.hubs, index);
        // The entry's type and screen are read from the tables before commit_layout_change runs,
        // and are passed with the change to end_remembered.
        const usbinput_entry& device = tables.table()[index];
        end_remembered(change, tables.remembered, device.type, device.screen);
        return commit_layout_change(tables, change, index, request.links, out,
                                    err);
      });
}

}  // namespace station::ctl
