// stationinput: assigns the input devices of a multi-station workstation to
// their stations and publishes them under /etc/X11/Xinput.
#include <cstdio>
#include <cstring>

#include "configurator.h"
#include "station_version.h"

namespace {

// The state of the run; it lives as long as the process.
station::configurator_state state;

void usage() {
  std::fprintf(stderr, "usage: %s [options]\n",
               state.ProgramName != nullptr ? state.ProgramName : "");
  std::fputs("\t-r\truntime configuration", stderr);
  std::fputs("\t-u\tupdate configstat file", stderr);
  std::fputs("\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Only the exact, lone argument --version: every other argument keeps the
  // usage text and its status.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("stationinput " STATION_VERSION);
    return 0;
  }
  state.ProgramName = argc > 0 ? argv[0] : nullptr;
  if (station::parse_options(state, argc, argv) ==
      station::options_status::usage) {
    usage();
    return station::k_stationinput_done;
  }
  return station::run_stationinput(state);
}
