/*
 * Tests the status tree that stationctl builds from the device table, the kernel's listing and the
 * hub list, and the text it renders from that tree. parse_usb_location is checked against good and
 * malformed physical paths. sample_tree joins one table, one listing and three hub entries into a
 * tree. The expected text shows devices grouped by controller and port chain, hub lines with their
 * station, and separate sections for devices off USB, for hubs above no listed device, and for
 * table entries the kernel no longer lists. Colour is checked by stripping its escapes back to the
 * plain text.
 */
#include "status_tree.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "table_builders.h"

namespace station::ctl {
namespace {

using station::testing::make_device;
using station::testing::make_hub;

// Splitting happens at the last "-" before the port chain, so a controller name that itself holds
// "-" (the xhci case) stays whole, and a missing "/interface" leaves the interface empty.
TEST(UsbLocation, ReadsControllerPortChainAndInterface) {
  struct Case {
    const char* phys;
    const char* controller;
    std::vector<std::string> ports;
    const char* interface;
  };
  const Case cases[] = {
      {"usb-0000:00:1d.0-1.2/input0", "usb-0000:00:1d.0", {"1", "2"}, "input0"},
      {"usb-0000:05:00.0-3.4.10/input1",
       "usb-0000:05:00.0",
       {"3", "4", "10"},
       "input1"},
      // A controller whose own name holds "-": the ports follow the last.
      {"usb-xhci-hcd.0.auto-1/input0", "usb-xhci-hcd.0.auto", {"1"}, "input0"},
      {"usb-0000:00:1d.0-1", "usb-0000:00:1d.0", {"1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phys);
    const std::optional<usb_location> at = parse_usb_location(c.phys);
    ASSERT_TRUE(at);
    EXPECT_EQ(c.controller, at->controller);
    EXPECT_EQ(c.ports, at->ports);
    EXPECT_EQ(c.interface, at->interface);
  }
  // Each of these is rejected: an empty or non-USB path, an empty or non-numeric port in the
  // chain, a controller with no port chain at all, and a ten-digit port.
  for (const char* phys :
       {"", "usb-", "isa0060/serio0/input0", "usb-0000:00:1d.0-/input0",
        "usb-0000:00:1d.0-1..2/input0", "usb-0000:00:1d.0-1./input0",
        "usb-0000:00:1d.0-1.x/input0", "usb--1/input0", "usb-0000:00:1d.0",
        "usb-0000:00:1d.0-1234567890/input0", "PNP0C0C/button/input0"}) {
    SCOPED_TRACE(phys);
    EXPECT_FALSE(parse_usb_location(phys));
  }
}

// The entry's kind decides which node is shown: the mouse at 3.1, given mouse 0, renders as
// /dev/input/mouse0, while the touch screen, given mouse 4, still renders as event11.
usbinput_entry with_nodes(usbinput_entry entry, int event, int mouse = 0) {
  entry.event = event;
  entry.mouse = mouse;
  return entry;
}

// A shared desk hub on port 3 with a second hub inside it, keyboards on
// root ports, a wireless set with two interfaces on a second controller,
// a keyboard off USB.
const std::vector<usbinput_entry> k_table = {
    with_nodes(make_device(k_type_kbd, 0, 1, "usb-0000:05:00.0-1/input0"), 2),
    with_nodes(make_device(k_type_kbd, 1, 0, "usb-0000:05:00.0-2/input0"), 3),
    with_nodes(make_device(k_type_mse, 0, 1, "usb-0000:05:00.0-3.1/input0"), 4,
               0),
    with_nodes(make_device(k_type_bar, 1, 0, "usb-0000:05:00.0-3.4.2/input0"),
               7),
    with_nodes(make_device(k_type_mag, 0, 0, "usb-0000:05:00.0-3.10/input0"),
               8),
    with_nodes(make_device(k_type_kbd, 2, 0, "isa0060/serio0/input0"), 1),
    with_nodes(make_device(k_type_tch, 1, 0, "usb-0000:05:00.0-5/input0"), 11,
               4),
};
// What the kernel lists: the table but the touch screen on port 5, and a
// second mouse and the wireless set, which the table does not hold.
const std::vector<usbinput_entry> k_kernel = {
    k_table[5],
    k_table[0],
    k_table[1],
    k_table[2],
    with_nodes(make_device(k_type_mse, 1, 0, "usb-0000:05:00.0-3.2/input0"), 5,
               1),
    k_table[3],
    k_table[4],
    with_nodes(make_device(k_type_kbd, 3, 0, "usb-0000:00:14.0-4/input0"), 9),
    with_nodes(make_device(k_type_mse, 3, 0, "usb-0000:00:14.0-4/input1"), 10,
               3),
};
// Station 0 holds the shared hub (in force: its keyboard is confirmed);
// station 1 the inner hub (not in force) and a hub on no listed port.
const usbhub_list k_hubs = {
    make_hub(0, 0, 18, "usb-0000:05:00.0-3"),
    make_hub(1, 1, 20, "usb-0000:05:00.0-3.4."),
    make_hub(1, 0, 19, "usb-0000:05:00.0-7."),
};

// hubs and kernel refer to the file-level k_hubs and k_kernel rather than holding their own copy,
// so both must outlive the returned tree's building.
status_tree sample_tree() {
  status_inputs in;
  in.station_count = 2;
  in.table = k_table;
  in.hubs = &k_hubs;
  in.kernel = std::span<const usbinput_entry>(k_kernel);
  // Worked through: the touch screen on port 5 is only in the table, so it lands under "NO LONGER
  // LISTED". The entries at 3.2 and on controller 00:14.0 are only in the kernel listing, so they
  // show "-" for both number and station. Hub "-7." has no device beneath it.
  return build_status_tree(in);
}

// Ports sort by number, not by text: 3.10 follows 3.4.2. Every column is padded to one width
// across all controllers. A hub whose station has no confirmed keyboard is marked "not in force".
constexpr char k_sample_tree[] =
    "usb-0000:00:14.0\n"
    "`-- 4\n"
    "    |-- /input0           keyboard   -   /dev/input/event9  -          "
    "not in /etc/usbinput\n"
    "    `-- /input1           mouse      -   /dev/input/mouse3  -          "
    "not in /etc/usbinput\n"
    "usb-0000:05:00.0\n"
    "|-- 1/input0              keyboard   #0  /dev/input/event2  station 0  "
    "confirmed\n"
    "|-- 2/input0              keyboard   #1  /dev/input/event3  station 1  "
    "provisional\n"
    "`-- 3  hub of station 0\n"
    "    |-- 3.1/input0        mouse      #2  /dev/input/mouse0  station 0  "
    "confirmed\n"
    "    |-- 3.2/input0        mouse      -   /dev/input/mouse1  -          "
    "not in /etc/usbinput\n"
    "    |-- 3.4  hub of station 1 (not in force: no confirmed keyboard)\n"
    "    |   `-- 3.4.2/input0  barcode    #3  /dev/input/event7  station 1  "
    "provisional\n"
    "    `-- 3.10/input0       magreader  #4  /dev/input/event8  station 0  "
    "provisional\n"
    "\n"
    "NOT ON USB\n"
    "isa0060/serio0/input0  keyboard  #5  /dev/input/event1  station 2  "
    "provisional\n"
    "\n"
    "HUBS OF /etc/usbhub ABOVE NO LISTED DEVICE\n"
    "usb-0000:05:00.0-7.  station 1  not in force\n"
    "\n"
    "IN /etc/usbinput, NO LONGER LISTED BY THE KERNEL\n"
    "usb-0000:05:00.0-5/input0  touch  #6  /dev/input/event11  station 1  "
    "provisional\n";

TEST(StatusTree, ShowsPortsHubsAndEachDevicesStation) {
  EXPECT_EQ(k_sample_tree,
            render_status_tree(sample_tree(), colour_choice::plain));
}

// Each station's lines take its colour around the same aligned text;
// devices on no station stay plain.
TEST(StatusTree, ColoursEachStationsLines) {
  // Removing every SGR escape must leave exactly the plain text, so colouring adds codes and never
  // changes the layout.
  const std::string coloured =
      render_status_tree(sample_tree(), colour_choice::per_station);
  EXPECT_EQ(k_sample_tree,
            std::regex_replace(coloured, std::regex("\033\\[[0-9]+m"), ""));
  // The asserts pin station 0 to code 32, station 1 to 34 and station 2 to 35, each code placed at
  // the start of the line, before the tree branches.
  EXPECT_NE(std::string::npos,
            coloured.find("\033[32m|-- 1/input0              keyboard "));
  EXPECT_NE(std::string::npos,
            coloured.find("\033[34m    |-- 3.4  hub of station 1 (not"));
  EXPECT_NE(std::string::npos,
            coloured.find("\033[35misa0060/serio0/input0  keyboard"));
  // A device on no station, and the controller header, follow the newline directly, with no
  // escape.
  EXPECT_NE(std::string::npos, coloured.find("\n    |-- 3.2/input0   "));
  EXPECT_NE(std::string::npos, coloured.find("\nusb-0000:05:00.0\n"));
}

TEST(StatusTree, NoListingOrNoUsbDeviceIsSaid) {
  status_inputs in;
  in.table = k_table;
  // Leaving kernel unset means the listing could not be read, and that outranks a non-empty table.
  EXPECT_EQ("(unreadable: /proc/bus/input/devices)\n",
            render_status_tree(build_status_tree(in), colour_choice::plain));
  // An empty span means the listing was read and held nothing, which gives a different message.
  in.kernel = std::span<const usbinput_entry>();
  in.table = {};
  EXPECT_EQ("(no USB input device listed)\n",
            render_status_tree(build_status_tree(in), colour_choice::plain));
}

TEST(StatusTreeColour, OnlyATerminalWithoutNoColorGetsColour) {
  struct Case {
    bool terminal;
    const char* no_color;
    const char* term;
    colour_choice colour;
  };
  // An empty NO_COLOR still allows colour and any set value turns it off. TERM disables colour
  // only when it equals "dumb" exactly, so "dumber" keeps colour, and an unset TERM keeps it too.
  const Case cases[] = {
      {true, nullptr, nullptr, colour_choice::per_station},
      {true, "", "xterm-256color", colour_choice::per_station},
      {true, "1", "xterm", colour_choice::plain},
      {false, nullptr, "xterm", colour_choice::plain},
      {true, nullptr, "dumb", colour_choice::plain},
      {true, nullptr, "dumber", colour_choice::per_station},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.no_color ? c.no_color : "(unset)") + " " +
                 (c.term ? c.term : "(unset)"));
    EXPECT_EQ(c.colour, choose_colour(c.terminal, c.no_color, c.term));
  }
}

}  // namespace
}  // namespace station::ctl
