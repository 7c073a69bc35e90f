// stationctl export and import: a workstation's confirmations (its station
// count, its confirmed devices by USB path, its station hubs) as a small
// text file, and that file applied to another workstation of the same
// build through the writers assign uses.
//
// The file, one fact a line; blank lines and lines that begin with '#' are
// passed over:
//
//   stations 3
//   keyboard 0 usb-0000:00:1d.0-1.1/input0
//   mouse 0 usb-0000:00:1d.0-1.2/input0
//   hub 0 1 usb-0000:00:1d.0-1.
//
// A device line is its kind (keyboard, mouse, touch, barcode, magreader),
// its station and, up to the end of the line, its USB path as /etc/usbinput
// holds it. A hub line is its station, its level and the port path that
// names the hub, as /etc/usbhub holds them. A screen line is a station and
// the place of its graphics device, as /etc/stationinput/screens holds it
// ("screen 1 /devices/pci0000:00/0000:00:06.0"). A device that joined its
// station by its hub is written as a comment ("# mouse 0 usb-... (joins by
// its hub)"): the hub line places it.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "layout_files.h"
#include "result.h"

namespace station::ctl {

struct exported_device {
  int type = 0;
  int station = 0;
  std::string path;
};
struct exported_layout {
  int stations = 0;
  std::vector<exported_device> devices;
  std::vector<usbhub_entry> hubs;
  screen_list screens;
};

// The file for the tables: the confirmed devices in table order, the hubs
// in file order. Devices absent now (remembered) are not in it.
std::string render_layout(const layout_tables& tables);
// The layout of a file, or "line N: what is wrong" for the first line that
// is not one of the forms above (or a file without its stations line).
result<exported_layout> parse_layout(std::string_view text);

// stationctl export: the file on standard output.
int run_export(const cli_request& request, std::ostream& out,
               std::ostream& err);
// stationctl import FILE: every device of the file takes its station,
// confirmed, and every hub line is recorded, in one change; refused whole,
// with every reason, when the station count differs or a device of the file
// is not in this machine's /etc/usbinput.
int run_import(const cli_request& request, std::ostream& out,
               std::ostream& err);

}  // namespace station::ctl
