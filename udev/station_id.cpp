// station_id: what udev's rules import for a device it adds, its station
// ("STATION=2") or its seat ("STATION_SEAT=seat2"). udev starts it for
// every input node and USB device it sees, on every plug and for every
// device at boot, so it holds nothing but the two lookups: no command line
// library and no C++ streams, whose start-up would cost more than the
// answer. `stationctl lookup` gives people the same answers.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "station_text.h"
#include "station_version.h"
#include "stationutils.h"
#include "udev_lookup.h"

namespace {

constexpr int k_exit_ok = 0;
constexpr int k_exit_failed = 1;
constexpr int k_exit_usage = 2;

int usage() {
  std::fputs("Usage: station_id --udev DEVPATH\n"
             "       station_id --seat DEVPATH\n",
             stderr);
  return k_exit_usage;
}

// -1 is the lookup's "no station", already explained on standard error; a
// hub line can hold no other negative station that means anything.
int answer_station(const char* devpath) {
  const int station = station::lookup_devpath_station(devpath);
  if (station < 0) {
    if (station != -1) {
      const std::string message = std::string(station::k_usbhub_path) +
                                  " gives station " + std::to_string(station) +
                                  " for " + devpath;
      std::fprintf(stderr, "station_id: %s\n",
                   station::escape_for_terminal(message).c_str());
    }
    return k_exit_failed;
  }
  std::printf("STATION=%d\n", station);
  return k_exit_ok;
}

int answer_seat(const char* devpath) {
  const std::optional<int> station = station::lookup_seat_station(devpath);
  if (!station)
    return k_exit_failed;
  std::printf("STATION_SEAT=%s\n", station::seat_name(*station).c_str());
  return k_exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("station_id " STATION_VERSION);
    return k_exit_ok;
  }
  if (argc != 3 || argv[2][0] != '/')
    return usage();
  if (std::strcmp(argv[1], "--udev") == 0)
    return answer_station(argv[2]);
  if (std::strcmp(argv[1], "--seat") == 0)
    return answer_seat(argv[2]);
  return usage();
}
