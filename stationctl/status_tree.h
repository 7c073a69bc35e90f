// status --tree: the input devices on the USB tree their Phys paths give
// (controller, hubs, ports), each with its kind, station and state, and the
// hubs of /etc/usbhub marked where they sit.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace station::ctl {

// Where a USB device's Phys puts it: usb-0000:00:1d.0-1.2/input0 is port 2
// of the hub on port 1 of controller 0000:00:1d.0, interface input0.
struct usb_location {
  std::string controller;          // "usb-0000:00:1d.0"
  std::vector<std::string> ports;  // {"1", "2"}
  std::string interface;           // "input0"; empty when none is named
};
// Nothing for a path that is not a USB device's (no "usb-", no port chain
// of numbers after the controller's last "-").
std::optional<usb_location> parse_usb_location(std::string_view phys);

struct tree_device {
  int type = 0;
  std::string path;
  std::string interface;
  std::string node;
  std::optional<std::size_t> index;  // its entry of /etc/usbinput, if any
  int station = 0;
  bool confirmed = false;
  std::optional<kernel_identity> identity;  // what the kernel calls it
};
// A controller (the root) or a port; a port with ports below is a hub.
struct tree_port {
  std::string label;  // "usb-0000:00:1d.0" for a controller, else "1.2"
  std::string name;   // the USB port path: "usb-0000:00:1d.0-1.2"
  std::vector<tree_device> devices;
  std::vector<tree_port> ports;
  std::vector<hub_view> hubs;  // the lines of /etc/usbhub that name it
};
struct status_tree {
  bool kernel_listed = false;
  std::vector<tree_port> controllers;
  std::vector<tree_device> off_usb;
  std::vector<hub_view> hubs_elsewhere;  // naming no port of the tree
  std::vector<device_view> unlisted;     // in the table, not listed now
};
status_tree build_status_tree(const status_inputs& in);

enum class colour_choice { plain, per_station };
// Colour for a terminal, unless NO_COLOR is set to anything but "" or the
// terminal is a dumb one (TERM=dumb, as Emacs's shell and scripts' pipes
// of a pty have it).
colour_choice choose_colour(bool is_terminal, const char* no_color,
                            const char* term);
// The choice for standard output; plain for any other stream.
colour_choice colour_for_stream(const std::ostream& out);

std::string render_status_tree(const status_tree& tree, colour_choice colour);

}  // namespace station::ctl
