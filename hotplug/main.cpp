// stationhotplug: the hot-plug path of the stations.
//   stationhotplug --version | --help
//   stationhotplug watch STATIONINPUT XSIGNAL
//       (stationhotplug.service) listens to udev for input nodes; once the
//       events settle runs STATIONINPUT -r, and XSIGNAL when a link changed
#include <cstdio>
#include <string_view>

#include "hotplug.h"
#include "station_version.h"
#include "udev_source.h"

namespace {

using namespace station::hotplug;

constexpr int k_exit_usage = 2;

constexpr char k_usage[] = "usage: stationhotplug watch STATIONINPUT XSIGNAL\n";

int usage() {
  std::fputs(k_usage, stderr);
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
  if ((what == "--help" || what == "-h") && argc == 2) {
    std::fputs(k_usage, stdout);
    std::fputs(
        "Listens to udev for input event and mouse nodes and, once the events\n"
        "settle, runs STATIONINPUT -r, and XSIGNAL when a link moved\n"
        "(stationhotplug.service). See stationhotplug(8).\n",
        stdout);
    return 0;
  }
  if (what != "watch" || argc != 4 || !absolute(argv[2]) || !absolute(argv[3]))
    return usage();
  const std::unique_ptr<event_source> source = open_udev_source();
  if (!source)
    return 1;
  return watch(*source, run_programs{argv[2], argv[3]});
}
