#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

const std::string k_bus = "/devices/pci0000:00/0000:00:1d.0/usb2";
const std::string k_hub1 = k_bus + "/2-1";
const std::string k_kbd1 = k_hub1 + "/2-1.1";
const std::string k_kbd1_if = k_kbd1 + "/2-1.1:1.0";
const std::string k_kbd1_input =
    k_kbd1_if + "/0003:046D:C31C.0001/input/input5";
const std::string k_hub2 = k_bus + "/2-2";
const std::string k_hub2_port = k_hub2 + "/2-2:1.0/2-2-port1";

// The root hub; hub 1 with a keyboard (USB device, interface, HID device,
// input device, event node); hub 2 with a port whose `device` link leads
// to hub 1, as sysfs links ports to their peers.
void lay_two_hubs() {
  testing::add_usb_device(k_bus);
  testing::add_usb_device(k_hub1);
  testing::add_usb_device(k_kbd1);
  testing::add_usb_device(k_kbd1_if);
  testing::add_sysfs_device(k_kbd1_if + "/0003:046D:C31C.0001");
  testing::add_input_device(k_kbd1_input, "usb-0000:00:1d.0-1.1/input0",
                            {"event2"});
  testing::add_usb_device(k_hub2);
  testing::add_sysfs_device(k_hub2_port);
  std::filesystem::create_symlink("/sys" + k_hub1,
                                  "/sys" + k_hub2_port + "/device");
}

// Keyboard 1 confirmed on `station1`, whose hub line is hub 1's; a keyboard
// on hub 2 confirmed on station 1, with hub 2's line when `hub2` says so.
seat_tables tables_of(int station1, bool hub2) {
  std::vector<usbinput_entry> table = {
      make_device(k_type_kbd, station1, 1, "usb-0000:00:1d.0-1.1/input0"),
      make_device(k_type_kbd, 1, 1, "usb-0000:00:1d.0-2.1/input0")};
  table[0].event = 2;
  table[1].event = 3;
  usbhub_list hubs = {make_hub(station1, 1, 19, "usb-0000:00:1d.0-1.")};
  if (hub2)
    hubs.push_back(make_hub(1, 1, 19, "usb-0000:00:1d.0-2."));
  return make_seat_tables(table, hubs);
}

const std::vector<std::string> k_hub1_devices = {
    k_hub1,       k_kbd1,
    k_kbd1_if,    k_kbd1_if + "/0003:046D:C31C.0001",
    k_kbd1_input, k_kbd1_input + "/event2"};

using SeatAnnouncement = testing::PrivateRootTest;

// Switched on, every device below station hub 1 is told once, the input
// device too although both walks find it; nothing else is.
TEST_F(SeatAnnouncement, TellsEachDeviceWhoseSeatMovedOnce) {
  lay_two_hubs();
  const seat_announcement told =
      announce_seat_changes(std::nullopt, tables_of(0, false));
  EXPECT_EQ(k_hub1_devices, testing::announced_devices());
  EXPECT_EQ(static_cast<int>(k_hub1_devices.size()), told.announced);
  EXPECT_TRUE(told.warnings.empty());
}

// Hub 2 losing its station tells hub 2 and its port alone: the port's link
// to hub 1 is not followed. An input device whose entry moved is told with
// its node, though its hub's seat stays.
TEST_F(SeatAnnouncement, FollowsNoLinkAndTellsAMovedInputDevice) {
  lay_two_hubs();
  seat_announcement told =
      announce_seat_changes(tables_of(0, true), tables_of(0, false));
  EXPECT_EQ(std::vector<std::string>({k_hub2, k_hub2_port}),
            testing::announced_devices());
  EXPECT_EQ(2, told.announced);

  testing::forget_announcements();
  seat_tables moved = tables_of(0, false);
  moved.devices[0].screen = 3;
  told = announce_seat_changes(tables_of(0, false), moved);
  EXPECT_EQ(std::vector<std::string>({k_kbd1_input, k_kbd1_input + "/event2"}),
            testing::announced_devices());
  EXPECT_EQ(2, told.announced);
}

// A keyboard seated by itself after the change is told before its hub's
// tree, so that it need not wait for udev to be through with the tree; when
// the stations stop being seats nothing is seated by itself, and every
// device is told after the one above it, whose seat it may take.
// The devices of each group, without /sys and without the folders that are
// no device (no uevent file).
std::vector<std::vector<std::string>> devices_of(
    const std::vector<std::vector<std::string>>& groups) {
  std::vector<std::vector<std::string>> devices;
  for (const std::vector<std::string>& group : groups) {
    devices.emplace_back();
    for (const std::string& dir : group) {
      if (std::filesystem::exists(dir + "/uevent"))
        devices.back().push_back(dir.substr(4));
    }
  }
  return devices;
}

TEST_F(SeatAnnouncement, SelfSeatedInputDevicesGoFirstTheRestParentFirst) {
  lay_two_hubs();
  const std::vector<std::string> keyboard = {k_kbd1_input,
                                             k_kbd1_input + "/event2"};
  const std::vector<std::string> hub_tree = {
      k_hub1, k_kbd1, k_kbd1_if, k_kbd1_if + "/0003:046D:C31C.0001"};
  EXPECT_EQ(
      (std::vector<std::vector<std::string>>{keyboard, hub_tree}),
      devices_of(order_seat_announcement(std::nullopt, tables_of(0, false))));
  std::vector<std::string> all = hub_tree;
  all.insert(all.end(), keyboard.begin(), keyboard.end());
  EXPECT_EQ(
      (std::vector<std::vector<std::string>>{{}, all}),
      devices_of(order_seat_announcement(tables_of(0, false), std::nullopt)));
}

TEST_F(SeatAnnouncement, NothingMovedNothingIsTold) {
  lay_two_hubs();
  EXPECT_EQ(
      0,
      announce_seat_changes(tables_of(0, true), tables_of(0, true)).announced);
  EXPECT_EQ(0, announce_seat_changes(std::nullopt, std::nullopt).announced);
  // Without a station hub, a table of no confirmed keyboard seats nothing.
  EXPECT_EQ(0, announce_seat_changes(std::nullopt, seat_tables{}).announced);
  EXPECT_EQ(std::vector<std::string>(), testing::announced_devices());
}

// A device that cannot be told is named; the others are told all the same.
TEST_F(SeatAnnouncement, AUeventThatCannotBeWrittenIsAWarning) {
  lay_two_hubs();
  ASSERT_EQ(0, ::unlink(("/sys" + k_kbd1 + "/uevent").c_str()));
  ASSERT_EQ(0, ::mkdir(("/sys" + k_kbd1 + "/uevent").c_str(), 0755));
  const seat_announcement told =
      announce_seat_changes(std::nullopt, tables_of(0, false));
  EXPECT_EQ(std::vector<std::string>(
                {"cannot tell udev of the new seat through /sys" + k_kbd1 +
                 "/uevent: Is a directory"}),
            told.warnings);
  std::vector<std::string> expected = k_hub1_devices;
  std::erase(expected, k_kbd1);
  EXPECT_EQ(expected, testing::announced_devices());
  EXPECT_EQ(static_cast<int>(expected.size()), told.announced);
}

}  // namespace
}  // namespace station
