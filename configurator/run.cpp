// One run of stationinput: the options, the station count of
// /etc/X11/stations, and the fixed order of the configurator's steps.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "configurator.h"

namespace station {
namespace {

// The exit status of a run whose link maker failed (main returns -1).
constexpr int k_status_links_failed = 255;
// Intended: a complete run, and every orderly failure, ends with 1.
constexpr int k_status_done = 1;

// Only a table whose name is not there at all makes a first run. A name
// that is there but cannot be read (a link into a file system not mounted
// yet, a link loop, a FIFO) stops the run before it changes anything: a
// first run would delete the hubs and reset every link.
bool name_exists(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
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

std::optional<int> parse_station_count(std::string_view text) {
  const std::optional<scanned_int> count = scan_int(text);
  if (!count)
    return std::nullopt;
  return count->value;
}

int run_stationinput(configurator_state& state) {
  const std::optional<std::string> stations = read_whole_file(k_stations_path);
  if (!stations)
    return k_status_done;
  const std::optional<int> count = parse_station_count(*stations);
  if (!count) {
    std::fprintf(stderr, "Error: Unable to read %s\n", k_stations_path);
    return k_status_done;
  }
  state.total_station = *count;

  load_inputtable(k_override_table_path, state.usbtable_head);
  load_inputtable(k_blacklist_path, state.blacklist_head);
  if (ConfigFromDevices(state) != 1)
    return k_status_done;

  const bool runtime = state.runtime_conf != 0;
  if (name_exists(k_usbinput_path)) {
    const int loaded = load_from_usbinput(state.tmp_usb_input);
    if (loaded < 0) {
      std::fprintf(stderr,
                   "Error: %s is there but cannot be read; nothing changed\n",
                   k_usbinput_path);
      return k_status_done;
    }
    state.tmp_deviceNum = loaded;
    CompareStructure(state);
    if (state.update_usbinput &&
        make_link_for_usbinput(state.devices(), runtime) == -1)
      return k_status_links_failed;
  } else {
    // Without a previous table the hubs' stations mean nothing.
    ::unlink(k_usbhub_path);
    if (make_link_for_usbinput(state.devices(), runtime) == -1)
      return k_status_links_failed;
  }

  if (state.update_usbinput)
    create_usbinput(state.devices(), true);
  create_configstat(state.total_station, state.assigned_station,
                    state.total_kbd, state.assigned_kbd, state.total_mse,
                    state.assigned_mse);
  return k_status_done;
}

}  // namespace station
