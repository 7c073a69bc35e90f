// A walk through stationinput on a sample three-station machine, in a
// private root so the machine's own /etc is never touched: a first run, the
// administrator's confirmation of the stations, a second run that keeps them,
// and a third run after a mouse is plugged into station 2's hub.
#include <cstdio>
#include <string>
#include <vector>

#include "private_root.h"

namespace {

using namespace station::testing;

const char* const k_kinds[] = {"keyboard", "mouse", "touch", "barcode",
                               "magreader"};

void show_links() {
  std::printf("  links under /etc/X11/Xinput/ (placeholders left out):\n");
  for (int station = 0; station < 10; ++station) {
    for (const char* kind : k_kinds) {
      const std::string name =
          "/etc/X11/Xinput/" + std::string(kind) + std::to_string(station);
      const auto target = read_link(name);
      if (target && *target != "/dev/null" && *target != "/dev/input/null")
        std::printf("    %-12s -> %s\n",
                    (std::string(kind) + std::to_string(station)).c_str(),
                    target->c_str());
    }
  }
}

void show_file(const char* path) {
  const auto text = read_file(path);
  std::printf("  %s:\n", path);
  if (!text) {
    std::printf("    (absent)\n");
    return;
  }
  std::string line;
  for (char c : *text) {
    if (c == '\n') {
      std::printf("    %s\n", line.c_str());
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty())
    std::printf("    %s\n", line.c_str());
}

void run_and_show(const char* title) {
  std::printf("\n== %s\n", title);
  const run_result r = run_program(STATIONINPUT_BIN, {}, "stationinput");
  std::printf("  stationinput ended with status %d (1 is a complete run)\n",
              r.status);
  if (!r.err.empty())
    std::printf("  standard error: %s\n", r.err.c_str());
  show_links();
  show_file("/etc/usbinput");
  show_file("/etc/X11/Xinput/configstat");
}

// What an administrator records after checking which keyboard stands at
// which screen: the three station keyboards confirmed on stations 0 to 2,
// and the hub each of them hangs from. Nothing else is confirmed: the mice
// and readers find their station by the hub they hang from.
constexpr char k_confirmed_usbinput[] =
    "D000(kbd): Bus=11 Dev#=001 Srn#=03 Prot=01 Mouse=00 Lev=00 "
    "Path=isa0060/serio0/input0\n"
    "D101(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D102(kbd): Bus=03 Dev#=004 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n"
    "D103(kbd): Bus=03 Dev#=007 Srn#=02 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-3.1/input0\n";
constexpr char k_station_hubs[] =
    "001: Screen=00 Level=01 Len=019 Path=usb-0000:00:1d.0-1.\n"
    "002: Screen=01 Level=01 Len=019 Path=usb-0000:00:1d.0-2.\n"
    "003: Screen=02 Level=01 Len=019 Path=usb-0000:00:1d.0-3.\n";

// Station 0's mouse, unplugged from port 2 of its hub and plugged into port 4.
std::string move_station0_mouse(std::string listing) {
  const std::string from = "usb-0000:00:1d.0-1.2/input0";
  listing.replace(listing.find(from), from.size(),
                  "usb-0000:00:1d.0-1.4/input0");
  return listing;
}

}  // namespace

int main() {
  lay_fresh_root();
  std::printf(
      "A private root is laid: /etc, /var/log, /var/run and /opt are "
      "fresh and empty.\n");
  write_file("/etc/X11/stations", "3\n");
  write_file("/opt/korvane/bin/USBINPUTTABLE",
             read_test_data("override.table"));
  write_file("/etc/korvane/input-blacklist", read_test_data("blacklist.table"));
  const std::string listing = read_test_data("three_stations.devices");
  set_device_listing(listing);
  std::printf(
      "Sample machine: three station hubs on usb-0000:00:1d.0 ports "
      "1 to 3, the console keyboard,\na touch screen, a barcode "
      "reader and a card reader (override table), a blacklisted "
      "keyboard.\n");

  run_and_show(
      "First run: no previous /etc/usbinput, every number is "
      "provisional");

  std::printf(
      "\n== The administrator confirms the three station keyboards "
      "and their hubs\n");
  write_file("/etc/usbinput", k_confirmed_usbinput);
  write_file("/etc/usbhub", k_station_hubs);
  show_file("/etc/usbhub");

  run_and_show(
      "Second run: the keyboards keep their stations; mice and "
      "readers join by hub");

  run_and_show("Third run: nothing changed, nothing moves");

  set_device_listing(move_station0_mouse(listing));
  run_and_show(
      "Fourth run: station 0's mouse was replugged from port 1.2 to "
      "port 1.4 of its hub");
  return 0;
}
