// stationhotplug: the hot-plug path of the stations.
//   stationhotplug --version
//   stationhotplug record
//       (the udev rule) records one event and prints its number
//   stationhotplug run EVENT STATIONINPUT XSIGNAL
//       (stationinput-hotplug@EVENT.service) runs STATIONINPUT -r, and
//       XSIGNAL when a link changed, unless a run already saw EVENT
#include <cstdio>
#include <string_view>

#include "hotplug.h"

namespace {

using namespace station::hotplug;

constexpr int k_exit_usage = 2;

int usage() {
  std::fputs(
      "usage: stationhotplug record\n"
      "       stationhotplug run EVENT STATIONINPUT XSIGNAL\n",
      stderr);
  return k_exit_usage;
}

bool absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "--version" && argc == 2) {
    std::puts("stationhotplug " STATION_VERSION);
    return 0;
  }
  if (what == "record" && argc == 2) {
    const std::optional<std::uint64_t> event = record_event();
    if (!event)
      return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(*event));
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (what == "run" && argc == 5) {
    const std::optional<std::uint64_t> event = parse_event_number(argv[2]);
    if (!event || !absolute(argv[3]) || !absolute(argv[4]))
      return usage();
    return run_for_event(*event, run_programs{argv[3], argv[4]});
  }
  return usage();
}
