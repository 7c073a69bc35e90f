// stationhotplug: the hot-plug path of the stations.
//   stationhotplug --version
//   stationhotplug watch STATIONINPUT XSIGNAL
//       (stationhotplug.service) listens to udev for input nodes; once the
//       events settle runs STATIONINPUT -r, and XSIGNAL when a link changed
#include <cstdio>
#include <string_view>

#include "hotplug.h"
#include "udev_source.h"

namespace {

using namespace station::hotplug;

constexpr int k_exit_usage = 2;

int usage() {
  std::fputs("usage: stationhotplug watch STATIONINPUT XSIGNAL\n", stderr);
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
  if (what != "watch" || argc != 4 || !absolute(argv[2]) || !absolute(argv[3]))
    return usage();
  const std::unique_ptr<event_source> source = open_udev_source();
  if (!source)
    return 1;
  return watch(*source, run_programs{argv[2], argv[3]});
}
