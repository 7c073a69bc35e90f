// Decision 7 in the real programs: a confirmed device absent for a run is
// remembered and takes its station back when it returns, unless a newer
// confirmation took it; assign and unassign end the memory of a station;
// status and check show it.
#include <string>
#include <vector>

#include "settled_stations.h"

namespace station::testing {
namespace {

using RememberedDevices = SettledStations;

TEST_F(RememberedDevices, KeyboardAbsentForOneRunComesBackConfirmed) {
  ASSERT_EQ(1, run_with(k_kbd1_block + k_mouse1_block).status);
  EXPECT_EQ(
      "# Confirmed input devices absent for now: kind, station, USB path.\n"
      "kbd 0 usb-0000:00:1d.0-2.1/input0\n",
      read_file(k_remembered_path));
  // The table lists what the kernel lists now; the hub table is untouched.
  EXPECT_EQ(std::string::npos, read_file("/etc/usbinput")->find(k_kbd2));
  EXPECT_EQ(settled.usbhub, read_file("/etc/usbhub"));
  EXPECT_EQ("/dev/input/null", read_link("/etc/X11/Xinput/keyboard0"));

  ASSERT_EQ(1, run_with(k_kbd1_block + k_kbd2_block + k_mouse1_block).status);
  EXPECT_EQ(settled, snapshot());
  EXPECT_EQ((std::vector<std::string>{}), stray_names());
}

// The boot run comes before hub 1 has enumerated: its keyboard and the
// mouse that joined by the hub are missing; the hot-plug run that follows
// the hub gives both their stations back.
TEST_F(RememberedDevices, LateHubAtBootLosesNothing) {
  ASSERT_EQ(1, run_with(k_kbd2_block, {}).status);
  EXPECT_EQ(
      "# Confirmed input devices absent for now: kind, station, USB path.\n"
      "kbd 1 usb-0000:00:1d.0-1.1/input0\n"
      "mse 1 usb-0000:00:1d.0-1.2/input0\n",
      read_file(k_remembered_path));
  ASSERT_EQ(1, run_with(k_kbd2_block + k_kbd1_block + k_mouse1_block).status);
  // Discovery numbered the late devices after keyboard 2; the table keeps
  // the kernel's order, the stations and confirmations are the settled ones.
  EXPECT_EQ(
      "D100(kbd): Bus=03 Dev#=003 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n"
      "D101(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n"
      "D102(mse): Bus=03 Dev#=004 Srn#=01 Prot=02 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.2/input0\n",
      read_file("/etc/usbinput"));
  EXPECT_EQ(settled.links, xinput_links());
  EXPECT_EQ(settled.usbhub, read_file("/etc/usbhub"));
  EXPECT_FALSE(read_file(k_remembered_path));
}

// A new mouse on hub 1 takes station 1 by the hub while the old one is
// away; the old one, back, stays provisional.
TEST_F(RememberedDevices, NewerConfirmationOfTheStationWins) {
  ASSERT_EQ(1, run_with(k_kbd1_block + k_kbd2_block + k_mouse3_block).status);
  EXPECT_FALSE(read_file(k_remembered_path));
  EXPECT_EQ("/dev/input/mouse1", read_link("/etc/X11/Xinput/mouse1"));
  ASSERT_EQ(
      1, run_with(k_kbd1_block + k_kbd2_block + k_mouse3_block + k_mouse1_block)
             .status);
  EXPECT_EQ("/dev/input/mouse1", read_link("/etc/X11/Xinput/mouse1"));
  EXPECT_NE(std::string::npos,
            read_file("/etc/usbinput")
                ->find("D003(mse): Bus=03 Dev#=004 Srn#=00 Prot=02 Mouse=00 "
                       "Lev=02 Path=usb-0000:00:1d.0-1.2/input0"));
  EXPECT_FALSE(read_file(k_remembered_path));
}

TEST_F(RememberedDevices, AssignAndUnassignEndTheMemoryOfTheirStation) {
  ASSERT_EQ(1, run_with(k_kbd1_block + k_mouse1_block).status);
  ASSERT_TRUE(read_file(k_remembered_path));
  const run_result status = run_stationctl({"status"});
  EXPECT_NE(std::string::npos,
            status.out.find("0        keyboard  absent, remembered  " + k_kbd2 +
                            "\n"))
      << status.out;
  const run_result check = run_stationctl({"check"});
  EXPECT_EQ(1, check.status);
  EXPECT_NE(std::string::npos,
            check.out.find("keyboard " + k_kbd2 +
                           " of station 0 is absent, remembered: it takes its "
                           "station back when it returns\n"))
      << check.out;

  const run_result assign = run_stationctl({"assign", k_kbd1, "0"});
  EXPECT_EQ(0, assign.status);
  EXPECT_NE(std::string::npos,
            assign.out.find("remembered keyboard " + k_kbd2 +
                            " (absent) no longer holds station 0\n"))
      << assign.out;
  EXPECT_FALSE(read_file(k_remembered_path));
  ASSERT_EQ(1, run_with(k_kbd1_block + k_kbd2_block + k_mouse1_block).status);
  EXPECT_EQ("/dev/input/event2", read_link("/etc/X11/Xinput/keyboard0"));

  // unassign of a station and kind ends its memory too, even when the
  // tables need no change.
  write_file(k_remembered_path, "kbd 1 usb-0000:00:1d.0-3.1/input0\n");
  const run_result unassign = run_stationctl({"unassign", k_kbd2});
  EXPECT_EQ(0, unassign.status) << unassign.err;
  EXPECT_EQ(
      "remembered keyboard usb-0000:00:1d.0-3.1/input0 (absent) no longer "
      "holds station 1\n",
      unassign.out);
  EXPECT_FALSE(read_file(k_remembered_path));
}

TEST_F(RememberedDevices, StatusJsonCarriesRememberedDevices) {
  ASSERT_EQ(1, run_with(k_kbd1_block + k_mouse1_block).status);
  const run_result r = run_stationctl({"status", "--json"});
  ASSERT_EQ(0, r.status);
  EXPECT_NE(
      std::string::npos,
      r.out.find("\"remembered\": [\n    {\n      \"kind\": "
                 "\"keyboard\",\n      \"type\": 1,\n      "
                 "\"station\": 0,\n      \"path\": \"" +
                 k_kbd2 + "\",\n      \"state\": \"absent, remembered\"\n"))
      << r.out;
}

// A memory that cannot be written is logged and does not keep the table
// from the devices listed now.
TEST_F(RememberedDevices, ReadOnlyStateDirectoryStillLetsTheRunWriteTheTable) {
  remount_read_only(k_state_dir);
  const run_result r = run_with(k_kbd1_block + k_mouse1_block);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(std::string::npos, read_file("/etc/usbinput")->find(k_kbd2));
  EXPECT_TRUE(has_stamped_line(
      read_file("/var/log/korvane-start.log").value_or(""),
      "libvesk-utils: Unable to write /var/lib/stationinput/remembered"));
}

}  // namespace
}  // namespace station::testing
