// One run of stationinput: the options, the station count of
// /etc/X11/stations, and the fixed order of the configurator's steps. A run
// reads and decides everything first (decide_run, which stationctl plan
// calls too, to tell what a run would change) and only then writes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "configurator.h"
#include "prepared_file.h"
#include "station_text.h"

namespace station {
namespace {

// The memory of absent devices, as the previous table's companion; its text
// is kept so that an unchanged memory is not written again.
// A remembered station outside the station count is forgotten, with a note,
// so that it is never given back and goes from the file on this run.
std::optional<std::string> load_remembered(configurator_state& state) {
  std::optional<std::string> text = read_remembered_text();
  if (!text)
    return text;
  state.remembered = parse_remembered(*text);
  const remembered_list gone =
      forget_remembered_past(state.remembered, state.total_station);
  for (const remembered_entry& entry : gone)
    std::fprintf(stderr,
                 "stationinput: forgetting station %d of %s in %s: past the "
                 "%d stations of %s\n",
                 entry.screen,
                 escape_for_terminal(path_text(entry.path)).c_str(),
                 k_remembered_path, state.total_station, k_stations_path);
  return text;
}

// Intended: a confirmed line of the previous table whose station is outside
// the station count (a damaged table, or a count made smaller) is passed
// over, so its device counts as new and is placed provisionally, never
// confirmed on that station. A provisional line keeps its number: with more
// keyboards than stations the extra ones are numbered past the count, and
// re-placing them on every run would hand them any station whose own device
// is unplugged for a moment.
void drop_previous_past_count(configurator_state& state) {
  const auto begin = state.tmp_usb_input.begin();
  const auto end = std::remove_if(
      begin, begin + state.tmp_deviceNum, [&](const usbinput_entry& entry) {
        return is_confirmed(entry) &&
               (entry.screen < 0 || entry.screen >= state.total_station);
      });
  state.tmp_deviceNum = static_cast<int>(end - begin);
}

// udev hears again of every device whose seat the replaced table moved (a
// device that took another station, a station hub that came into force or
// went out of it); the callers ask only while the stations are seats. A run
// whose table is the previous one, byte for byte, asks nothing of the system
// for it: a boot run is such a run. Nothing that fails here fails the run.
void tell_seat_changes(const configurator_state& state,
                       const seat_tables& before) {
  const seat_announcement told = announce_seat_changes(
      before, make_seat_tables(state.devices(), state.usbhub_read,
                               state.total_station));
  for (const std::string& warning : told.warnings)
    std::fprintf(stderr, "stationinput: warning: %s\n",
                 escape_for_terminal(warning).c_str());
}

// The previous table is read again only when the table changed while the
// stations are seats: the run's own copy lost its lines past the count.
void announce_seats_after_previous(const configurator_state& state,
                                   std::string_view previous,
                                   std::string_view written) {
  if (written == previous || read_seat_export() == seat_export::off)
    return;
  device_table table;
  const int count = parse_usbinput(previous, table);
  tell_seat_changes(
      state,
      make_seat_tables(std::span<const usbinput_entry>(
                           table.data(), static_cast<std::size_t>(count)),
                       state.usbhub_read, state.total_station));
}

// Step 6 over a previous table: the carry-over and, when the table is to
// be written, the links and the memory of absent devices. The memory is read
// whatever the options, so that a run says what it forgets either way.
void decide_again(configurator_state& state, run_decision& decision) {
  state.tmp_deviceNum =
      parse_usbinput(decision.previous_text, state.tmp_usb_input);
  drop_previous_past_count(state);
  std::optional<std::string> remembered_text = load_remembered(state);
  CompareStructure(state);
  if (!state.update_usbinput)
    return;
  decision.links = plan_links(state.devices(), state.runtime_conf != 0);
  remembered_list next = next_remembered(state);
  remembered_list merged = merge_remembered(state.remembered, next);
  decision.remembered = remembered_decision{std::move(remembered_text),
                                            std::move(merged), std::move(next)};
}

// The station count of /etc/X11/stations into the state; the exit status
// of a run that cannot go on without it (said on standard error).
std::optional<int> take_station_count(configurator_state& state) {
  const std::optional<std::string> stations = read_whole_file(k_stations_path);
  if (!stations)
    return k_stationinput_done;
  const std::optional<int> count = parse_station_count(*stations);
  if (!count) {
    std::fprintf(stderr, "Error: Unable to read %s\n", k_stations_path);
    return k_stationinput_done;
  }
  if (const std::optional<std::string> refusal =
          station_count_refusal(*count)) {
    std::fprintf(stderr, "Error: %s\n", refusal->c_str());
    return k_stationinput_done;
  }
  state.total_station = *count;
  return std::nullopt;
}

// Step 7 over a previous table. The memory gains its new entries before
// the table loses the devices they remember, and loses its ended ones only
// after the table holds what replaced them. 0 to go on, else the exit
// status.
int write_again(configurator_state& state, const run_decision& decision) {
  if (decision.links && make_planned_links(*decision.links) == -1)
    return k_stationinput_links_failed;
  if (!state.update_usbinput)
    return 0;
  const remembered_decision& memory = *decision.remembered;
  // A memory that cannot be written (logged) does not keep the table from
  // the devices listed now.
  const bool merged_written =
      update_remembered_file(memory.text, memory.merged) == 0;
  // An empty memory is no file: it was removed, or never there.
  std::optional<std::string> merged_text = format_remembered(memory.merged);
  if (merged_text->empty())
    merged_text.reset();
  const std::string table_text = format_usbinput(state.devices());
  if (write_usbinput(table_text, true) != 0)
    return 0;
  if (merged_written)
    update_remembered_file(merged_text, memory.next);
  // Written after the table: a cut run then leaves a device the hub
  // confirmed unlisted, which keeps its station as a person's confirmation
  // does, and never a listed device that the table does not confirm there.
  if (state.joined_changed)
    update_joined_file(state.joined_text, state.joined);
  announce_seats_after_previous(state, decision.previous_text, table_text);
  return 0;
}

// Without a previous table neither the hubs' stations nor the memory of
// absent devices mean anything. 0 to go on, else the exit status.
int write_first(configurator_state& state, const run_decision& decision) {
  ::unlink(k_usbhub_path);
  ::unlink(k_remembered_path);
  ::unlink(k_joined_path);
  if (make_planned_links(*decision.links) == -1)
    return k_stationinput_links_failed;
  // Without a previous table no device had a station, and the hubs are
  // gone.
  if (state.update_usbinput && create_usbinput(state.devices(), true) == 0 &&
      read_seat_export() == seat_export::on)
    tell_seat_changes(state, seat_tables{});
  return 0;
}

// Holds the lock for the whole run; a run that cannot take it in time
// changes nothing. A lock file that cannot be opened at all (a read-only
// /var/lib) must not keep the stations from their input, so the run goes on
// without it; but a user other than root, refused the lock, could write
// nothing anyway and is told what is needed.
std::optional<int> lock_run(state_lock& lock) {
  lock = take_state_lock(lock_mode::exclusive, k_writer_wait_ms);
  if (lock.status() == lock_status::timed_out) {
    std::fprintf(stderr, "stationinput: %s holds %s; nothing changed\n",
                 escape_for_terminal(describe_lock_holder(lock)).c_str(),
                 k_lock_path);
    return k_stationinput_locked_out;
  }
  if (!lock.held() && lock.error() == EACCES && ::geteuid() != 0) {
    std::fprintf(stderr,
                 "stationinput: only root can change the stations (cannot "
                 "lock %s: %s); nothing changed\n",
                 k_lock_path, std::strerror(lock.error()));
    return k_stationinput_done;
  }
  if (!lock.held())
    std::fprintf(stderr,
                 "stationinput: cannot lock %s (%s); running unlocked\n",
                 k_lock_path, std::strerror(lock.error()));
  else if (lock.leftovers_possible())
    remove_writer_leftovers();
  return std::nullopt;
}

}  // namespace

options_status parse_options(configurator_state& state, int argc,
                             char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // Only the first two characters count: -rx acts as -r.
    const char* arg = argv[i];
    if (arg[0] != '-')
      return options_status::usage;
    if (arg[1] == 'r')
      state.runtime_conf = 1;
    else if (arg[1] == 'u')
      state.update_usbinput = 0;
    else
      return options_status::usage;
  }
  return options_status::ok;
}

decided_run decide_run(configurator_state& state) {
  if (const std::optional<int> status = take_station_count(state))
    return {std::nullopt, *status};
  load_inputtable(k_override_table_path, state.usbtable_head);
  load_inputtable(k_blacklist_path, state.blacklist_head);
  if (ConfigFromDevices(state) != 1)
    return {std::nullopt, k_stationinput_done};

  // The previous run's table is read once, whole. Only a table whose name
  // is not there at all makes a first run: a name that is there but cannot
  // be read (a link into a file system not mounted yet, a link loop, a FIFO)
  // stops the run before it changes anything, since a first run would
  // delete the hubs and reset every link.
  file_text previous = read_bounded_file(k_usbinput_path);
  if (previous.status == read_status::refused) {
    report_refused(k_usbinput_path, previous);
    std::fprintf(stderr,
                 "Error: %s is there but cannot be read; nothing changed\n",
                 k_usbinput_path);
    return {std::nullopt, k_stationinput_done};
  }
  decided_run decided{run_decision{}, 0};
  run_decision& decision = *decided.decision;
  if (previous.status == read_status::ok) {
    decision.kind = run_kind::again;
    decision.previous_text = std::move(previous.text);
    decide_again(state, decision);
  } else {
    decision.links = plan_links(state.devices(), state.runtime_conf != 0);
  }
  decision.counts = {state.total_station, state.assigned_station,
                     state.total_kbd,     state.assigned_kbd,
                     state.total_mse,     state.assigned_mse};
  return decided;
}

// The status file is written last, but its bytes go to the disk first:
// the table's flush then carries them in the same journal commit, where a
// flush of each would cost a commit each. A run that stops short of the
// status file leaves the old one.
int write_run(configurator_state& state, const run_decision& decision) {
  prepared_replacement configstat = prepare_configstat(decision.counts);
  const int status = decision.kind == run_kind::again
                         ? write_again(state, decision)
                         : write_first(state, decision);
  if (status != 0)
    return status;
  (void)configstat.commit();
  return k_stationinput_done;
}

// A run's renames reach the disk with the file system's next commit: a
// power cut before it leaves the previous run's tables, whole, which the
// next boot's run starts from as it would have from these. Forcing the
// directories out would cost a journal commit of its own on every boot.
// Every file is flushed before its rename, so no table is ever cut, and the
// memory is replaced before the table that relies on it: a journal commits
// renames in the order they were made.
int run_stationinput(configurator_state& state) {
  set_rename_durability(rename_durability::journal);
  state_lock lock;
  if (const std::optional<int> status = lock_run(lock))
    return *status;
  const decided_run decided = decide_run(state);
  if (!decided.decision)
    return decided.status;
  return write_run(state, *decided.decision);
}

}  // namespace station
