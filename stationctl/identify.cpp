// identify: the person at a workstation uses a device (a key, the mouse, the
// screen, a scan, a swipe), and that device is assigned to the station as
// assign would. Each step has two phases kept apart: the wait, which reads
// the watched nodes and holds nothing, and the placing, which reads the
// listing and the tables again, decides and writes.
#include "identify.h"

#include <algorithm>
#include <ostream>

#include "device_choice.h"
#include "layout_files.h"
#include "report.h"
#include "status.h"
#include "status_files.h"

namespace station::ctl {
namespace {

// The devices of a kind, and the station keyboard whose key press skips it.
std::vector<watch_target> plan_watch(std::span<const usbinput_entry> table,
                                     int type, int station,
                                     std::optional<std::size_t> skip_keyboard) {
  std::vector<watch_target> targets;
  for (const std::size_t i : devices_to_watch(table, type, station))
    targets.push_back({table[i], watch_role::candidate});
  if (skip_keyboard)
    targets.push_back({table[*skip_keyboard], watch_role::skip_key});
  return targets;
}

// The listing must still show the device at its path with the node its
// input came from; a node that changed hands since the wait began proves
// nothing about the device the table names.
result<void> check_still_listed(const usbinput_entry& seen, std::ostream& err) {
  const std::optional<std::vector<usbinput_entry>> now = discover_now(err);
  if (!now)
    return failure{std::string("cannot read ") + k_devices_path};
  if (!find_same_device(*now, seen))
    return failure{std::string(k_devices_path) + " no longer lists " +
                   event_node(seen) + " at " +
                   std::string(path_text(seen.path))};
  return {};
}

// True when devices of the kind are confirmed on another station and so
// not listened to.
bool passes_over_devices(std::span<const usbinput_entry> table, int type,
                         int station) {
  return devices_to_watch(table, type, station).size() !=
         devices_of_kind(table, type).size();
}

// Asks for a kind once its nodes are open, waits, and tells what was
// heard; nothing is held.
result<watch_target> ask_and_wait(std::span<const watch_target> targets,
                                  int type, int station, int timeout_seconds,
                                  bool passed_over, std::ostream& out,
                                  std::ostream& err) {
  const bool skippable = std::any_of(
      targets.begin(), targets.end(),
      [](const watch_target& t) { return t.role == watch_role::skip_key; });
  const auto ask = [&] {
    out << identify_prompt(type, station) << " (waiting " << timeout_seconds
        << " s" << (skippable ? "; a key on its keyboard skips this" : "")
        << ")" << (passed_over ? k_confirmed_elsewhere_note : "") << std::endl;
  };
  result<watch_target> used =
      wait_for_device_input(targets, type, timeout_seconds, ask, err);
  if (used && used->role == watch_role::candidate)
    out << identify_heard(used->device.type, event_node(used->device)) << "\n";
  return used;
}

int identify_one_kind(std::span<const usbinput_entry> table, int station,
                      const cli_request& request, std::ostream& out,
                      std::ostream& err) {
  const std::vector<watch_target> targets =
      plan_watch(table, request.identify_type, station, std::nullopt);
  if (targets.empty() && !devices_of_kind(table, request.identify_type).empty())
    return fail_with(err, "every " +
                              std::string(kind_noun(request.identify_type)) +
                              " in " + k_usbinput_path +
                              " is confirmed on another station; use assign "
                              "to move one; nothing changed");
  const result<watch_target> used = ask_and_wait(
      targets, request.identify_type, station, request.timeout_seconds,
      passes_over_devices(table, request.identify_type, station), out, err);
  if (!used)
    return fail_with(err, used.error() + "; nothing changed");
  return assign_identified_device(used->device, station, request.links, out,
                                  err);
}

// One kind of --all: the exit status of its step.
int identify_step(std::span<const usbinput_entry> table, int type, int station,
                  const cli_request& request, std::ostream& out,
                  std::ostream& err) {
  if (devices_of_kind(table, type).empty()) {
    out << "No " << kind_noun(type) << " in " << k_usbinput_path
        << "; skipped\n";
    return k_exit_ok;
  }
  if (devices_to_watch(table, type, station).empty()) {
    out << "Every " << kind_noun(type) << " in " << k_usbinput_path
        << " is confirmed on another station; skipped (use assign to move "
           "one)\n";
    return k_exit_ok;
  }
  const std::optional<std::size_t> keyboard =
      type == k_type_kbd ? std::nullopt
                         : find_confirmed(table, k_type_kbd, station);
  const std::vector<watch_target> targets =
      plan_watch(table, type, station, keyboard);
  const result<watch_target> used =
      ask_and_wait(targets, type, station, request.timeout_seconds,
                   passes_over_devices(table, type, station), out, err);
  if (!used)
    return fail_with(
        err, used.error() + "; " + std::string(kind_noun(type)) + " skipped");
  if (used->role == watch_role::skip_key) {
    out << "Skipped: station " << station << " has no " << kind_noun(type)
        << "\n";
    return k_exit_ok;
  }
  return assign_identified_device(used->device, station, request.links, out,
                                  err);
}

// The station's rows of status, as the tables stand now.
void show_station(int station, std::ostream& out, std::ostream& err) {
  result<status_files> files = read_status_files(err);
  if (!files) {
    report_failure(err, files.error());
    return;
  }
  out << "\n"
      << render_station_status(build_status_model(status_inputs_of(*files)),
                               station);
}

// Each kind the station lacks, in turn; the tables are read again before
// each step, as the step before may have changed them.
int identify_all_kinds(int station, const cli_request& request,
                       std::ostream& out, std::ostream& err) {
  int status = k_exit_ok;
  for (const int type : k_shown_types) {
    result<layout_tables> tables = load_layout_tables(err);
    if (!tables)
      return fail_with(err, tables.error());
    if (find_confirmed(tables->table(), type, station))
      continue;
    if (identify_step(tables->table(), type, station, request, out, err) !=
        k_exit_ok)
      status = k_exit_failed;
  }
  show_station(station, out, err);
  return status;
}

}  // namespace

int assign_identified_device(const usbinput_entry& seen, int station,
                             link_choice links, std::ostream& out,
                             std::ostream& err) {
  // The writing phase, under the lock: the tables are read again, since a
  // run or another change may have moved them while a person took their time.
  result<locked_tables> locked = load_tables_for_change(err);
  if (!locked)
    return fail_with(err, locked.error());
  layout_tables& tables = locked->tables;
  const std::string device =
      event_node(seen) + " at " + std::string(path_text(seen.path));
  if (station >= tables.station_count)
    return fail_with(err, std::string(k_stations_path) + " no longer gives " +
                              "station " + std::to_string(station) +
                              "; nothing changed");
  const std::optional<std::size_t> index =
      find_same_device(tables.table(), seen);
  if (!index)
    return fail_with(err, std::string(k_usbinput_path) + " no longer holds " +
                              device + "; nothing changed");
  if (is_confirmed_elsewhere(tables.table()[*index], station))
    return fail_with(err, device + " is now confirmed on station " +
                              std::to_string(tables.table()[*index].screen) +
                              "; use assign to move it; nothing changed");
  if (const result<void> listed = check_still_listed(seen, err); !listed)
    return fail_with(err, listed.error() + "; nothing changed");
  return commit_assignment(tables, *index, station, links, out, err);
}

int run_identify(const cli_request& request, std::ostream& out,
                 std::ostream& err) {
  if (const result<void> may = check_may_change(); !may)
    return fail_with(err, may.error());
  result<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return fail_with(err, tables.error());
  const result<int> station =
      choose_station(request.station, tables->station_count);
  if (!station)
    return fail_with(err, station.error());
  // Nobody is asked to press a key whose device could not be published.
  if (const result<void> linkable = check_links_can_be_made(request.links);
      !linkable)
    return fail_with(err, linkable.error());
  if (request.scope == identify_scope::all_kinds)
    return identify_all_kinds(*station, request, out, err);
  return identify_one_kind(tables->table(), *station, request, out, err);
}

}  // namespace station::ctl
