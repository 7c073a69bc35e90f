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
#include "status.h"

namespace station::ctl {
namespace {

// The devices of a kind, and the station keyboard whose key press skips it.
std::vector<watch_target> plan_watch(std::span<const usbinput_entry> table,
                                     int type,
                                     std::optional<std::size_t> skip_keyboard) {
  std::vector<watch_target> targets;
  for (const std::size_t i : devices_of_kind(table, type))
    targets.push_back({table[i], watch_role::candidate});
  if (skip_keyboard)
    targets.push_back({table[*skip_keyboard], watch_role::skip_key});
  return targets;
}

// The listing must still show the device at its path with the node its
// input came from; a node that changed hands since the wait began proves
// nothing about the device the table names.
std::optional<std::string> refuse_unlisted(const usbinput_entry& seen,
                                           std::ostream& err) {
  const std::optional<std::vector<usbinput_entry>> now = discover_now(err);
  if (!now)
    return std::string("cannot read ") + k_devices_path;
  if (!find_same_device(*now, seen))
    return std::string(k_devices_path) + " no longer lists " +
           event_node(seen) + " at " + std::string(path_text(seen.path));
  return std::nullopt;
}

// Asks for a kind once its nodes are open, waits, and tells what was
// heard; nothing is held.
wait_outcome ask_and_wait(std::span<const watch_target> targets, int type,
                          int station, int timeout_seconds, std::ostream& out,
                          std::ostream& err) {
  const bool skippable = std::any_of(
      targets.begin(), targets.end(),
      [](const watch_target& t) { return t.role == watch_role::skip_key; });
  const auto ask = [&] {
    out << identify_prompt(type, station) << " (waiting " << timeout_seconds
        << " s" << (skippable ? "; a key on its keyboard skips this" : "")
        << ")" << std::endl;
  };
  const wait_outcome outcome =
      wait_for_device_input(targets, type, timeout_seconds, ask, err);
  if (outcome.end == wait_end::input)
    out << identify_heard(outcome.device.type, event_node(outcome.device))
        << "\n";
  return outcome;
}

int identify_one_kind(std::span<const usbinput_entry> table, int station,
                      const cli_request& request, std::ostream& out,
                      std::ostream& err) {
  const std::vector<watch_target> targets =
      plan_watch(table, request.identify_type, std::nullopt);
  const wait_outcome outcome =
      ask_and_wait(targets, request.identify_type, station,
                   request.timeout_seconds, out, err);
  if (outcome.end != wait_end::input) {
    report_failure(err, outcome.why + "; nothing changed");
    return k_exit_failed;
  }
  return assign_identified_device(outcome.device, station, request.links, out,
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
  const std::optional<std::size_t> keyboard =
      type == k_type_kbd ? std::nullopt : find_station_keyboard(table, station);
  const std::vector<watch_target> targets = plan_watch(table, type, keyboard);
  const wait_outcome outcome =
      ask_and_wait(targets, type, station, request.timeout_seconds, out, err);
  switch (outcome.end) {
    case wait_end::input:
      return assign_identified_device(outcome.device, station, request.links,
                                      out, err);
    case wait_end::skipped:
      out << "Skipped: station " << station << " has no " << kind_noun(type)
          << "\n";
      return k_exit_ok;
    case wait_end::timed_out:
    case wait_end::unreadable:
      break;
  }
  report_failure(
      err, outcome.why + "; " + std::string(kind_noun(type)) + " skipped");
  return k_exit_failed;
}

// The station's rows of status, as the tables stand now.
void show_station(int station, std::ostream& out, std::ostream& err) {
  const state_lock reading = lock_for_reading();
  std::optional<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return;
  const std::map<std::string, std::string> links =
      read_links(tables->station_count);
  status_inputs in;
  in.station_count = tables->station_count;
  in.table = tables->table();
  in.hubs = &tables->hubs;
  in.links = &links;
  in.remembered = tables->remembered;
  out << "\n" << render_station_status(build_status_model(in), station);
}

// Each kind the station lacks, in turn; the tables are read again before
// each step, as the step before may have changed them.
int identify_all_kinds(int station, const cli_request& request,
                       std::ostream& out, std::ostream& err) {
  int status = k_exit_ok;
  for (const int type : k_shown_types) {
    std::optional<layout_tables> tables = load_layout_tables(err);
    if (!tables)
      return k_exit_failed;
    const std::vector<int> lacking = kinds_lacking(tables->table(), station);
    if (std::find(lacking.begin(), lacking.end(), type) == lacking.end())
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
  const std::optional<state_lock> lock = lock_for_change(err);
  if (!lock)
    return k_exit_failed;
  std::optional<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return k_exit_failed;
  const std::string device =
      event_node(seen) + " at " + std::string(path_text(seen.path));
  if (station >= tables->station_count) {
    report_failure(err, std::string(k_stations_path) + " no longer gives " +
                            "station " + std::to_string(station) +
                            "; nothing changed");
    return k_exit_failed;
  }
  const std::optional<std::size_t> index =
      find_same_device(tables->table(), seen);
  if (!index) {
    report_failure(err, std::string(k_usbinput_path) + " no longer holds " +
                            device + "; nothing changed");
    return k_exit_failed;
  }
  if (const auto refusal = refuse_unlisted(seen, err)) {
    report_failure(err, *refusal + "; nothing changed");
    return k_exit_failed;
  }
  return commit_assignment(*tables, *index, station, links, out, err);
}

int run_identify(const cli_request& request, std::ostream& out,
                 std::ostream& err) {
  std::optional<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return k_exit_failed;
  const station_choice station =
      choose_station(request.station, tables->station_count);
  if (!station.station) {
    report_failure(err, station.error);
    return k_exit_failed;
  }
  if (request.scope == identify_scope::all_kinds)
    return identify_all_kinds(*station.station, request, out, err);
  return identify_one_kind(tables->table(), *station.station, request, out,
                           err);
}

}  // namespace station::ctl
