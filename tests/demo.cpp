// A walk through stationinput on a sample three-station machine, in a
// private root so the machine's own /etc is never touched: a first run, the
// administrator's confirmation of the station keyboards with stationctl, a
// second run in which mice and readers join by hub, a rerun, and a run after
// station 0's mouse moved to another port of its hub.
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

void show_indented(const std::string& text) {
  std::string line;
  for (char c : text) {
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

void show_file(const char* path) {
  const auto text = read_file(path);
  std::printf("  %s:\n", path);
  show_indented(text ? *text : "(absent)\n");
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

// The administrator confirms each station's keyboard with stationctl, which
// also records the hub the keyboard hangs from for that station.
void confirm_station_keyboards() {
  const char* const keyboards[] = {"usb-0000:00:1d.0-1.1/input0",
                                   "usb-0000:00:1d.0-2.1/input0",
                                   "usb-0000:00:1d.0-3.1/input0"};
  for (int station = 0; station < 3; ++station) {
    const std::string device = keyboards[station];
    std::printf("  $ stationctl assign %s %d\n", device.c_str(), station);
    const run_result r =
        run_program(STATIONCTL_BIN, {"assign", device, std::to_string(station)},
                    "stationctl");
    show_indented(r.out + r.err);
  }
}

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
      "(stationctl identify asks for a key press; assign names the device)\n");
  confirm_station_keyboards();
  show_file("/etc/usbhub");

  run_and_show(
      "Second run: the keyboards keep their stations; mice and "
      "readers join by hub");

  run_and_show("Third run: nothing changed, nothing moves");

  set_device_listing(move_station0_mouse(listing));
  run_and_show(
      "Fourth run: station 0's mouse was replugged from port 1.2 to "
      "port 1.4 of its hub");

  std::printf("\n== stationctl status\n");
  const run_result status =
      run_program(STATIONCTL_BIN, {"status"}, "stationctl");
  std::fputs(status.out.c_str(), stdout);
  std::fputs(status.err.c_str(), stdout);
  return 0;
}
