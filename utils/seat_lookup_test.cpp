/*
 * Tests how a device's sysfs path is sorted into input device, node, USB device or nothing, and
 * which station's seat it then gets. Most tests build the device and hub tables in memory through
 * the table builders and call decide_seat_station directly with made-up Phys and node facts.
 * FindSeatStation tests instead write the usbinput and usbhub files and fake sysfs entries under a
 * private root, then call find_seat_station to run the whole path from files to answer. The seat
 * export test checks only that the seats file exists.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "private_root.h"
#include "stationutils.h"
#include "sysfs_fixture.h"
#include "table_builders.h"

namespace station {
namespace {

using testing::make_device;
using testing::make_hub;

// Every devpath below is this bus plus the port chain, so USB device names start with bus 2.
constexpr char k_bus[] = "/devices/pci0000:00/0000:00:1d.0/usb2";

TEST(SeatName, IsSeatAndTheStationNumber) {
  EXPECT_EQ("seat0", seat_name(0));
  EXPECT_EQ("seat7", seat_name(7));
  EXPECT_EQ("seat98", seat_name(98));
}

// An input device is the last "inputN" right below an "input" folder, with at most a node after
// it; "/sys", doubled slashes and a trailing slash are dropped before deciding.
TEST(ClassifySeatDevice, TellsInputDevicesNodesAndUsbDevices) {
  struct Case {
    std::string devpath;
    seat_device_kind kind;
    std::string input_devpath, node;
  };
  const std::string hid = std::string(k_bus) +
                          "/2-1/2-1.2/2-1.2:1.0/0003:046D:C077.0002/input/"
                          "input5";
  // "js0" still counts as a node here, though it is neither an event nor a mouse node.
  // "event3/power" lies two levels below the input device, "foo/input5" has no "input" folder
  // above it, and "2-1.", "2-1..4" and "-1" break the bus-dash-chain form of a USB device name.
  const Case cases[] = {
      {hid, seat_device_kind::input, hid, ""},
      {hid + "/event3", seat_device_kind::input, hid, "event3"},
      {"/sys" + hid + "/mouse1", seat_device_kind::input, hid, "mouse1"},
      {"/devices/virtual/input/input3/js0", seat_device_kind::input,
       "/devices/virtual/input/input3", "js0"},
      {"//devices//platform/i8042/serio0/input/input1/",
       seat_device_kind::input, "/devices/platform/i8042/serio0/input/input1",
       ""},
      {hid + "/event3/power", seat_device_kind::other, "", ""},
      {"/devices/virtual/input/mice", seat_device_kind::other, "", ""},
      {"/devices/platform/foo/input5", seat_device_kind::other, "", ""},
      {std::string(k_bus) + "/2-1", seat_device_kind::usb_device, "", ""},
      {std::string(k_bus) + "/2-1/2-1.4/2-1.4.12", seat_device_kind::usb_device,
       "", ""},
      {std::string(k_bus) + "/2-1/2-1:1.0", seat_device_kind::other, "", ""},
      {std::string(k_bus) + "/2-1/2-1.", seat_device_kind::other, "", ""},
      {std::string(k_bus) + "/2-1/2-1..4", seat_device_kind::other, "", ""},
      {std::string(k_bus) + "/2-1/-1", seat_device_kind::other, "", ""},
      {k_bus, seat_device_kind::other, "", ""},
      {"", seat_device_kind::other, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devpath);
    const seat_device device = classify_seat_device(c.devpath);
    EXPECT_EQ(c.kind, device.kind);
    EXPECT_EQ(c.input_devpath, device.input_devpath);
    EXPECT_EQ(c.node, device.node);
  }
}

// Stations 0 and 1 with keyboards on hubs 1 and 2; station 1's mouse was
// assigned by hand although it sits on hub 1; a provisional keyboard on
// hub 1 beside it, and one on hub 3, whose line is not in force. A line for
// a hub below hub 1 gives that hub to station 1.
seat_tables sample_tables() {
  // The make_device arguments are the type, the screen, the confirmed flag and the Phys; the 63
  // 'p' Phys tests the stored width.
  std::vector<usbinput_entry> table = {
      make_device(k_type_kbd, 0, 1, "usb-0000:00:1d.0-1.1/input0"),
      make_device(k_type_kbd, 1, 1, "usb-0000:00:1d.0-2.1/input0"),
      make_device(k_type_mse, 1, 1, "usb-0000:00:1d.0-1.2/input0"),
      make_device(k_type_kbd, 2, 0, "usb-0000:00:1d.0-3.1/input0"),
      make_device(k_type_tch, 0, 0, "usb-0000:00:1d.1-1/input0"),
      make_device(k_type_kbd, 3, 0, "usb-0000:00:1d.0-1.3/input0"),
      make_device(k_type_kbd, 4, 0, std::string(63, 'p')),
  };
  // Event numbers are set one per entry, in table order; only entry 2, the mouse, gets a mouse
  // node number.
  const int events[] = {2, 3, 4, 5, 9, 7, 11};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i].event = events[i];
  table[2].mouse = 0;
  // Head first: the file's last line first.
  const usbhub_list hubs = {
      make_hub(2, 1, 19, "usb-0000:00:1d.0-3."),
      make_hub(1, 2, 21, "usb-0000:00:1d.0-1.4."),
      make_hub(1, 1, 19, "usb-0000:00:1d.0-2."),
      make_hub(0, 1, 19, "usb-0000:00:1d.0-1."),
  };
  return make_seat_tables(table, hubs);
}

// Each case runs the table first, then the hub, as decide_by_kind does, with the station count
// left as make_seat_tables sets it by default.
TEST(DecideSeatStation, InputDevicesFollowTheTableThenTheirHub) {
  struct Case {
    const char* name;
    std::string devpath;  // below the bus
    std::string phys;
    std::vector<std::string> nodes;  // what the input device has
    std::optional<int> station;
  };
  const std::string kbd0 = "/2-1/2-1.1/2-1.1:1.0/h/input/input5";
  const std::string mse = "/2-1/2-1.2/2-1.2:1.0/h/input/input6";
  // With no node in the devpath, the facts' nodes are matched instead. "js0" is no event or mouse
  // node, so the mouse's event4 decides. event8 shares the mouse's Phys but matches no event
  // number, and the hub gives no seat. "mouse0" cannot match a keyboard entry, because a mouse
  // number counts only for a mouse entry.
  const Case cases[] = {
      {"keyboard by its event node",
       kbd0,
       "usb-0000:00:1d.0-1.1/input0",
       {"event2"},
       0},
      {"keyboard's event node",
       kbd0 + "/event2",
       "usb-0000:00:1d.0-1.1/input0",
       {},
       0},
      {"assigned mouse by its mouse node, not its hub",
       mse + "/mouse0",
       "usb-0000:00:1d.0-1.2/input0",
       {},
       1},
      {"assigned mouse's input device",
       mse,
       "usb-0000:00:1d.0-1.2/input0",
       {"event4", "mouse0"},
       1},
      {"assigned mouse's joystick node goes with its device",
       mse + "/js0",
       "usb-0000:00:1d.0-1.2/input0",
       {"event4", "js0"},
       1},
      {"another device of the mouse's Phys, beside an unconfirmed keyboard",
       "/2-1/2-1.2/2-1.2:1.0/h/input/input7/event8",
       "usb-0000:00:1d.0-1.2/input0",
       {},
       std::nullopt},
      {"a mouse node is no keyboard's",
       "/2-3/2-3.1/2-3.1:1.0/h/input/input8",
       "usb-0000:00:1d.0-3.1/input0",
       {"mouse0"},
       std::nullopt},
      {"provisional keyboard has its station's seat, as its link",
       "/2-3/2-3.1/2-3.1:1.0/h/input/input8",
       "usb-0000:00:1d.0-3.1/input0",
       {"event5", "mouse0"},
       2},
      {"a device the table lacks takes its hub's station",
       "/2-2/2-2.3/2-2.3:1.0/h/input/input9",
       "usb-0000:00:1d.0-2.3/input0",
       {"event10"},
       1},
      {"a Phys past 63 characters compares as stored",
       "/2-5/2-5:1.0/h/input/input12",
       std::string(63, 'p') + "/input0",
       {"event11"},
       4},
      {"no Phys, no hub",
       "/2-5/2-5:1.0/h/input/input13",
       "",
       {"event2"},
       std::nullopt},
  };
  // All cases share one table, and each case classifies its own devpath and asserts it is an input
  // device before deciding.
  const seat_tables tables = sample_tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const seat_device device = classify_seat_device(k_bus + c.devpath);
    ASSERT_EQ(seat_device_kind::input, device.kind);
    const input_device_facts facts{c.phys, c.nodes};
    EXPECT_EQ(c.station, decide_seat_station(device, facts, tables));
  }
  // With two stations, the provisional keyboard's station 2 is no seat the
  // login manager has: its hub decides, and hub 3 serves no station.
  seat_tables two = sample_tables();
  // Station 2 is past a count of 2, so the table's answer is set aside and hub 3 is asked instead.
  two.station_count = 2;
  const seat_device provisional =
      classify_seat_device(std::string(k_bus) + "/2-3/2-3.1/2-3.1:1.0/h/input/input8");
  EXPECT_EQ(std::nullopt,
            decide_seat_station(provisional,
                                {"usb-0000:00:1d.0-3.1/input0", {"event5"}},
                                two));
  EXPECT_EQ(2, decide_seat_station(provisional,
                                   {"usb-0000:00:1d.0-3.1/input0", {"event5"}},
                                   tables));
  // Off USB the table alone decides.
  const seat_device touch =
      classify_seat_device("/devices/platform/x/input/input4/event9");
  // The touch entry's Phys and event 9 match although the platform path has no USB port chain. A
  // Phys the table lacks then leaves nothing to fall back on.
  EXPECT_EQ(
      0, decide_seat_station(touch, {"usb-0000:00:1d.1-1/input0", {}}, tables));
  EXPECT_EQ(std::nullopt,
            decide_seat_station(touch, {"isa0060/serio0/input0", {}}, tables));
}

// A USB device takes the hub line whose port chain starts its own chain followed by a dot. "2-1.4"
// matches both hub 1's and hub 1.4's lines, and the deeper line wins with station 1. "10." does
// not start with "1.", so port 10 is not under hub 1.
TEST(DecideSeatStation, UsbDevicesTakeTheStationHubTheyAreOrHangFrom) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"/2-1", 0},                // the station hub itself
      {"/2-1/2-1.3", 0},          // beside an unconfirmed keyboard
      {"/2-1/2-1.4", 1},          // a station hub below another
      {"/2-1/2-1.4/2-1.4.2", 1},  // and what hangs from it
      {"/2-1/2-1.4/2-1.4.2/2-1.4.2.7", 1},
      {"/2-2/2-2.1", 1},
      {"/2-3", std::nullopt},          // its station has no keyboard
      {"/2-10", std::nullopt},         // port 10 is not below port 1
      {"/2-1/2-1:1.0", std::nullopt},  // an interface
      {"", std::nullopt},              // the root hub
  };
  const seat_tables tables = sample_tables();
  for (const auto& [below_bus, station] : cases) {
    SCOPED_TRACE(below_bus);
    EXPECT_EQ(station,
              decide_seat_station(classify_seat_device(k_bus + below_bus), {},
                                  tables));
  }
}

// A hub whose line names a station outside the table's numbers, or one of
// no confirmed keyboard, seats nothing; a negative station seats nothing.
TEST(DecideSeatStation, NoSeatForANegativeStation) {
  // Both the entry and the hub line name station -1, so the table path and the hub path each end
  // in a negative station.
  const std::vector<usbinput_entry> table = {
      make_device(k_type_kbd, -1, 1, "usb-0000:00:1d.0-1.1/input0")};
  const seat_tables tables =
      make_seat_tables(table, {make_hub(-1, 1, 19, "usb-0000:00:1d.0-1.")});
  EXPECT_EQ(std::nullopt,
            decide_seat_station(
                classify_seat_device(std::string(k_bus) + "/2-1"), {}, tables));
  EXPECT_EQ(std::nullopt,
            decide_seat_station(
                classify_seat_device(std::string(k_bus) +
                                     "/2-1/2-1.1/x/input/input5/event0"),
                {"usb-0000:00:1d.0-1.1/input0", {}}, tables));
}

using FindSeatStation = testing::PrivateRootTest;

// The same decision through /etc/usbinput, /etc/usbhub and sysfs.
TEST_F(FindSeatStation, ReadsTheTablesAndTheInputDevicesPhys) {
  // Srn is the station, and Mouse=01 is the mouse node number, so mouse1 on D101 matches and gives
  // station 1 even though the mouse sits on station 0's hub.
  testing::write_file(
      k_usbinput_path,
      "D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n"
      "D101(mse): Bus=03 Dev#=004 Srn#=01 Prot=02 Mouse=01 Lev=02 "
      "Path=usb-0000:00:1d.0-1.2/input0\n"
      "D102(kbd): Bus=03 Dev#=003 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n");
  testing::write_file(
      k_usbhub_path,
      "001: Screen=00 Level=01 Len=019 Path=usb-0000:00:1d.0-1.\n");
  const std::string mouse = std::string(k_bus) +
                            "/2-1/2-1.2/2-1.2:1.0/0003:046D:C077.0002/input/"
                            "input6";
  // The fake input device gets a phys file with this text and the listed node entries, which
  // read_input_device_facts reads back.
  testing::add_input_device(mouse, "usb-0000:00:1d.0-1.2/input0",
                            {"event4", "mouse1"});
  // The virtual input device has no phys file in the fake sysfs, so the table cannot place it, and
  // with no port path no hub can either.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {mouse, 1},
      {mouse + "/event4", 1},
      {"/sys" + mouse + "/mouse1", 1},
      {std::string(k_bus) + "/2-1/2-1.2", 0},
      {std::string(k_bus) + "/2-2", std::nullopt},
      {"/devices/virtual/input/input30/event30", std::nullopt},
  };
  for (const auto& [devpath, station] : cases) {
    SCOPED_TRACE(devpath);
    EXPECT_EQ(station, find_seat_station(devpath));
  }
  // Without a device table no device has a station, whatever the hubs say.
  ASSERT_EQ(0, ::unlink(k_usbinput_path));
  EXPECT_EQ(std::nullopt, find_seat_station(std::string(k_bus) + "/2-1/2-1.2"));
  EXPECT_EQ(std::nullopt, find_seat_station(mouse));
}

// The export is on only while stat succeeds. stat follows symlinks, so a link to a missing target
// reads as off.
TEST_F(FindSeatStation, ExportIsOnWhileTheFileIsThere) {
  EXPECT_EQ(seat_export::off, read_seat_export());
  ASSERT_EQ(0, ::mkdir(k_seats_dir, 0755));
  testing::write_file(k_seats_path, "");
  EXPECT_EQ(seat_export::on, read_seat_export());
  ASSERT_EQ(0, ::unlink(k_seats_path));
  ASSERT_EQ(0, ::symlink("/etc/nowhere", k_seats_path));
  EXPECT_EQ(seat_export::off, read_seat_export());
}

}  // namespace
}  // namespace station
