// xsignal: sends SIGUSR2 to the display server named in /var/run/x.pid.
// It ignores its arguments, prints nothing and ends with status 1 on every
// path, whether the signal was sent or not; only the lone argument --version
// prints the version and ends with status 0.
#include <cstdio>
#include <cstring>

#include "display_server.h"
#include "station_version.h"

namespace {

constexpr int k_exit_status = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("xsignal " STATION_VERSION);
    return 0;
  }
  xsignal::signal_display_server();
  return k_exit_status;
}
