// The real stationctl check in the private root: the outcome the boot unit
// leaves in the journal, each kind of problem on its own line, and the
// tables it cannot do without.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlCheck = PrivateRootTest;

run_result run_check(const std::vector<std::string>& args = {}) {
  std::vector<std::string> all{"check"};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(STATIONCTL_BIN, all, "stationctl");
}

// Two stations: a keyboard and a mouse on each of hubs 1 and 2.
const std::string k_two_stations =
    device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
    device_block("usb-0000:00:1d.0-1.2/input0", "mouse0 event3") +
    device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event4") +
    device_block("usb-0000:00:1d.0-2.2/input0", "mouse1 event5");

// The keyboards assigned, and a run that lets the mice join by their hubs.
void stage_confirmed_stations() {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_two_stations);
  ASSERT_EQ(1, run_stationinput({}).status);
  ASSERT_EQ(
      0,
      run_program(STATIONCTL_BIN, {"assign", "/dev/input/event2", "0"}).status);
  ASSERT_EQ(
      0,
      run_program(STATIONCTL_BIN, {"assign", "/dev/input/event4", "1"}).status);
  ASSERT_EQ(1, run_stationinput({}).status);
}

void replace_link(const std::string& name, const std::string& target) {
  ASSERT_EQ(0, ::unlink(name.c_str()));
  ASSERT_EQ(0, ::symlink(target.c_str(), name.c_str()));
}

TEST_F(StationctlCheck, CheckSaysWhatAFirstRunLeavesAndWhenAllIsWell) {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_two_stations);
  ASSERT_EQ(1, run_stationinput({}).status);
  const run_result first = run_check();
  EXPECT_EQ(1, first.status);
  EXPECT_EQ("", first.err);
  EXPECT_EQ(
      "station 0: keyboard #0 usb-0000:00:1d.0-1.1/input0 is provisional "
      "(stationctl identify 0 confirms one)\n"
      "station 0: mouse #1 usb-0000:00:1d.0-1.2/input0 is provisional "
      "(stationctl assign DEVICE 0 confirms one)\n"
      "station 1: keyboard #2 usb-0000:00:1d.0-2.1/input0 is provisional "
      "(stationctl identify 1 confirms one)\n"
      "station 1: mouse #3 usb-0000:00:1d.0-2.2/input0 is provisional "
      "(stationctl assign DEVICE 1 confirms one)\n"
      "4 problems; 2 stations, 0 keyboards and 0 mice confirmed\n",
      first.out);

  stage_confirmed_stations();
  const run_result done = run_check();
  EXPECT_EQ(0, done.status);
  EXPECT_EQ("", done.err);
  EXPECT_EQ("2 stations, 2 keyboards and 2 mice confirmed\n", done.out);
}

// Every kind of problem at once, each named on its own line, in the order
// configuration, stations, links, devices.
TEST_F(StationctlCheck, CheckNamesEachProblem) {
  stage_confirmed_stations();
  write_file("/opt/korvane/bin/USBINPUTTABLE",
             "# vendor product type\n0eef 0001 5\n\n0eef 0002\n");
  ASSERT_EQ(0, ::symlink("/etc/korvane/gone", "/etc/korvane/input-blacklist"));
  write_file("/etc/usbhub", *read_file("/etc/usbhub") + "garbage\n");
  replace_link("/etc/X11/Xinput/mouse1", "/dev/input/mouse7");
  ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/keyboard0"));
  set_device_listing(
      k_two_stations +
      device_block("usb-0000:00:1d.0-2.3/input0", "mouse2 event6"));
  const run_result r = run_check();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "/opt/korvane/bin/USBINPUTTABLE line 4 is not \"vendor product type\" "
      "in hexadecimal: 0eef 0002\n"
      "cannot read /etc/korvane/input-blacklist\n"
      "/etc/usbhub holds 1 unreadable line\n"
      "/etc/X11/Xinput/keyboard0 is missing; the table gives "
      "/dev/input/event2\n"
      "/etc/X11/Xinput/mouse1 points at /dev/input/mouse7; the table gives "
      "/dev/input/mouse1\n"
      "mouse usb-0000:00:1d.0-2.3/input0 (/dev/input/mouse2) is listed by the "
      "kernel but not in /etc/usbinput\n"
      "6 problems; 2 stations, 2 keyboards and 2 mice confirmed\n",
      r.out);

  const nlohmann::json doc = nlohmann::json::parse(run_check({"--json"}).out);
  EXPECT_FALSE(doc["ok"]);
  EXPECT_EQ(2, doc["confirmed_keyboards"]);
  ASSERT_EQ(6u, doc["problems"].size());
  EXPECT_EQ("link", doc["problems"][3]["kind"]);
  EXPECT_EQ("unlisted", doc["problems"][5]["kind"]);
  EXPECT_EQ("6 problems; 2 stations, 2 keyboards and 2 mice confirmed",
            doc["summary"]);
}

TEST_F(StationctlCheck, CheckJudgesTheStationCount) {
  stage_confirmed_stations();
  write_file("/etc/X11/stations", "12\n");
  const run_result many = run_check();
  EXPECT_EQ(1, many.status);
  EXPECT_TRUE(many.out.starts_with(
      "stations 10 to 11 get no placeholder links (only stations 0 to 9 "
      "do): a kind without a device has no link there\n"
      "station 2: no keyboard\n"))
      << many.out;
  EXPECT_NE(std::string::npos,
            many.out.find("\nstation 11: no keyboard\nstation 11: no mouse\n"))
      << many.out;

  write_file("/etc/X11/stations", "two\n");
  const run_result word = run_check();
  EXPECT_EQ(1, word.status);
  EXPECT_EQ(
      "/etc/X11/stations does not begin with the number of stations\n"
      "1 problem; 0 stations, 0 keyboards and 0 mice confirmed\n",
      word.out);
}

// Without the station count or the device table there is nothing to judge:
// status 2 and the file named.
TEST_F(StationctlCheck, CheckEndsWithTwoWhenItCannotRead) {
  set_device_listing(k_two_stations);
  const run_result no_count = run_check();
  EXPECT_EQ(2, no_count.status);
  EXPECT_EQ("", no_count.out);
  EXPECT_TRUE(
      no_count.err.starts_with("stationctl: cannot read /etc/X11/stations"))
      << no_count.err;

  write_file("/etc/X11/stations", "2\n");
  const run_result no_table = run_check({"--json"});
  EXPECT_EQ(2, no_table.status);
  EXPECT_EQ("", no_table.out);
  EXPECT_TRUE(no_table.err.starts_with("stationctl: cannot read /etc/usbinput"))
      << no_table.err;
}

}  // namespace
}  // namespace station::testing
