// stationctl: shows and changes which input device serves which station.
#include <cstring>
#include <iostream>

#include "cli.h"
#include "commands.h"

namespace {

// udev asks for the station of every input node plugged, and for the seat
// of every input and USB device: its exact forms ("lookup DEVPATH",
// "lookup --udev DEVPATH", "lookup --seat DEVPATH") are answered without
// building the whole command line. Any other shape goes the long way, with
// the same outcome.
bool is_plain_lookup(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "lookup") != 0)
    return false;
  if (argc == 3)
    return argv[2][0] == '/';
  return argc == 4 &&
         (std::strcmp(argv[2], "--udev") == 0 ||
          std::strcmp(argv[2], "--seat") == 0) &&
         argv[3][0] == '/';
}

station::ctl::lookup_format plain_lookup_format(int argc, char** argv) {
  using station::ctl::lookup_format;
  if (argc != 4)
    return lookup_format::plain;
  return std::strcmp(argv[2], "--seat") == 0 ? lookup_format::seat
                                             : lookup_format::udev;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace station::ctl;
  if (is_plain_lookup(argc, argv)) {
    cli_request request;
    request.what = command::lookup;
    request.devpath = argv[argc - 1];
    request.lookup = plain_lookup_format(argc, argv);
    return run_lookup(request, std::cout, std::cerr);
  }
  return run_stationctl(argc, argv, std::cout, std::cerr);
}
