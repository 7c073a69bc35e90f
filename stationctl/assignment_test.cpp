/*
 * Tests for find_keyboard_hub, assign_device and unassign_device, run against a five-entry sample
 * table and small hub lists. Each test checks three things: the device fields, the hub list
 * converted through lines_of into comparable rows, and the report text that describe_change
 * produces for the returned layout_change. Every test starts from a fresh copy of sample_table, so
 * no test depends on another's edits. A final test checks the configstat counting on the same
 * table with a touch device added.
 */
#include "assignment.h"

#include <gtest/gtest.h>

#include <vector>

#include "layout_files.h"
#include "table_builders.h"

namespace station::ctl {
namespace {

using station::testing::make_device;
using station::testing::make_hub;

// The console keyboard on 0; station keyboards on hubs 1 and 2, the one on
// hub 2 confirmed on station 2 with its hub recorded; two mice.
std::vector<usbinput_entry> sample_table() {
  // As the expectations below read them, the second and third arguments of make_device are the
  // station and the confirmation. The indexes 0 to 4 are the ones the tests use.
  return {
      make_device(k_type_kbd, 0, 0, "isa0060/serio0/input0"),
      make_device(k_type_kbd, 1, 0, "usb-0000:00:1d.0-1.1/input0"),
      make_device(k_type_mse, 0, 0, "usb-0000:00:1d.0-1.2/input0"),
      make_device(k_type_kbd, 2, 1, "usb-0000:00:1d.0-2.1/input0"),
      make_device(k_type_mse, 1, 1, "usb-0000:00:1d.0-2.2/input0"),
  };
}

// The arguments are station, level and length, as hub_line compares them; 19 is the length of the
// path given.
const usbhub_entry k_hub2_station2 = make_hub(2, 1, 19, "usb-0000:00:1d.0-2.");
const usbhub_entry k_other_hub = make_hub(5, 1, 19, "usb-0000:00:1d.1-4.");

// A plain copy of a hub line with its path as a std::string, so that EXPECT_EQ can compare whole
// lists and print them.
struct hub_line {
  int screen, level, len;
  std::string path;
  bool operator==(const hub_line&) const = default;
};
std::vector<hub_line> lines_of(const usbhub_list& list) {
  std::vector<hub_line> lines;
  for (const usbhub_entry& hub : list)
    lines.push_back(
        {hub.screen, hub.level, hub.len, std::string(path_text(hub.path))});
  return lines;
}

TEST(KeyboardHub, IsThePortChainBeforeTheKeyboardsOwnPort) {
  struct Case {
    const char* path;
    const char* hub;  // nullptr: none
    int len, level;
    const char* why;
  };
  // The "1.10" case gives the same hub as "1.1", so port 10 of the root is not claimed.
  // "usb-0000:00:14.0-3.2." is 21 characters long on level 2.
  const Case cases[] = {
      {"usb-0000:00:1d.0-1.1/input0", "usb-0000:00:1d.0-1.", 19, 1, ""},
      {"usb-0000:00:1d.0-1.10/input1", "usb-0000:00:1d.0-1.", 19, 1, ""},
      {"usb-0000:00:14.0-3.2.4/input0", "usb-0000:00:14.0-3.2.", 21, 2, ""},
      {"usb-0000:00:1d.0-1.1", "usb-0000:00:1d.0-1.", 19, 1, ""},
      {"usb-0000:00:1d.1-2/input0", nullptr, 0, 0,
       "usb-0000:00:1d.1-2/input0 is on a root port of its controller"},
      {"usb-0000:00:1d.1-12", nullptr, 0, 0,
       "usb-0000:00:1d.1-12 is on a root port of its controller"},
      {"isa0060/serio0/input0", nullptr, 0, 0,
       "isa0060/serio0/input0 is not on a USB port"},
      {"usb-0000:00:1d.0", nullptr, 0, 0,
       "usb-0000:00:1d.0 is not on a USB port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const result<usbhub_entry> hub =
        find_keyboard_hub(make_device(k_type_kbd, 0, 0, c.path), 4);
    // The error is checked before the value, so a refusal shows its text even when the assertion
    // below fails. Success gives an empty error.
    EXPECT_EQ(c.why, hub.error());
    ASSERT_EQ(c.hub != nullptr, hub.has_value());
    if (!hub)
      continue;
    EXPECT_EQ(c.hub, path_text(hub->path));
    EXPECT_EQ(c.len, hub->len);
    EXPECT_EQ(c.level, hub->level);
    // The station on the line is the argument passed, 4, and not the device's own station.
    EXPECT_EQ(4, hub->screen);
  }
}

// The recorded hub claims the ports of hub 1 and nothing of root port 10,
// as the station inheritance reads it.
TEST(KeyboardHub, ClaimsItsOwnHubOnly) {
  std::vector<usbinput_entry> table = {
      make_device(k_type_kbd, 1, 0, "usb-0000:00:1d.0-1.1/input0")};
  usbhub_list hubs;
  assign_device(table, hubs, 0, 0);
  ASSERT_EQ(1u, hubs.size());
  // The single line must be found for a port below hub 1 at level 2, and not for root port 10 or
  // for the root port 1 itself at level 1.
  EXPECT_EQ(&hubs.front(),
            find_hub_above(hubs, "usb-0000:00:1d.0-1.4/input0", 2));
  EXPECT_EQ(nullptr, find_hub_above(hubs, "usb-0000:00:1d.0-10.1/input0", 2));
  EXPECT_EQ(nullptr, find_hub_above(hubs, "usb-0000:00:1d.0-1/input0", 1));
}

TEST(Assign, KeyboardDisplacesTheStationsKeyboardAndItsHub) {
  std::vector<usbinput_entry> table = sample_table();
  usbhub_list hubs{k_hub2_station2, k_other_hub};
  // Keyboard #1 takes station 2 from #3, which takes station 1. The line of #3's hub for station 2
  // goes, and hub 1's new line comes after the other hub's line.
  const layout_change change = assign_device(table, hubs, 1, 2);

  EXPECT_EQ(2, table[1].screen);
  EXPECT_EQ(1, table[1].configured);
  EXPECT_EQ(1, table[3].screen);
  EXPECT_EQ(0, table[3].configured);
  const std::vector<hub_line> expected = {{5, 1, 19, "usb-0000:00:1d.1-4."},
                                          {2, 1, 19, "usb-0000:00:1d.0-1."}};
  EXPECT_EQ(expected, lines_of(hubs));
  EXPECT_EQ(
      "keyboard #1 usb-0000:00:1d.0-1.1/input0: station 1 -> 2, provisional "
      "-> confirmed\n"
      "keyboard #3 usb-0000:00:1d.0-2.1/input0: station 2 -> 1, confirmed -> "
      "provisional\n"
      "hub usb-0000:00:1d.0-2. (level 1) no longer serves station 2\n"
      "hub usb-0000:00:1d.0-1. (level 1) now serves station 2\n",
      describe_change(change, table, 1));
}

// A hub serves one station: moving its keyboard moves its line, which goes
// last so that it wins over any other line of its level.
TEST(Assign, KeyboardTakesItsHubLineAlong) {
  std::vector<usbinput_entry> table = sample_table();
  usbhub_list hubs{k_hub2_station2, k_other_hub};
  // The line for hub 2 moves from station 2 to 0: the old line is dropped as the same hub, and the
  // new one is appended. The report lists it as removed and added.
  const layout_change change = assign_device(table, hubs, 3, 0);

  EXPECT_EQ(0, table[3].screen);
  EXPECT_EQ(1, table[3].configured);
  EXPECT_EQ(2, table[0].screen);  // the console keyboard held 0
  EXPECT_EQ(0, table[0].configured);
  const std::vector<hub_line> expected = {{5, 1, 19, "usb-0000:00:1d.1-4."},
                                          {0, 1, 19, "usb-0000:00:1d.0-2."}};
  EXPECT_EQ(expected, lines_of(hubs));
  EXPECT_EQ(
      "keyboard #3 usb-0000:00:1d.0-2.1/input0: station 2 -> 0, confirmed\n"
      "keyboard #0 isa0060/serio0/input0: station 0 -> 2, provisional\n"
      "hub usb-0000:00:1d.0-2. (level 1) no longer serves station 2\n"
      "hub usb-0000:00:1d.0-2. (level 1) now serves station 0\n",
      describe_change(change, table, 3));
}

TEST(Assign, WhatIsAlreadySoChangesNothing) {
  std::vector<usbinput_entry> table = sample_table();
  // The duplicate other-hub lines must survive. The exact line for hub 2 and station 2 is kept in
  // place, so nothing changes.
  const usbhub_list before{k_other_hub, k_hub2_station2, k_other_hub};
  usbhub_list hubs = before;
  const layout_change change = assign_device(table, hubs, 3, 2);
  EXPECT_TRUE(change.empty());
  EXPECT_EQ(lines_of(before), lines_of(hubs));
  EXPECT_EQ(sample_table()[3].screen, table[3].screen);
  EXPECT_EQ(
      "nothing to change: keyboard #3 usb-0000:00:1d.0-2.1/input0 is on "
      "station 2, confirmed\n",
      describe_change(change, table, 3));
}

TEST(Assign, KeyboardOffAHubRecordsNoneAndSaysWhy) {
  std::vector<usbinput_entry> table = sample_table();
  usbhub_list hubs{k_hub2_station2};
  // Keyboard #0 is off USB, so no line is added. The displaced keyboard #1 has no line for station
  // 1 to drop, so hub 2's line stays.
  const layout_change change = assign_device(table, hubs, 0, 1);
  EXPECT_EQ(1, table[0].screen);
  EXPECT_EQ(0, table[1].screen);
  EXPECT_EQ(lines_of(usbhub_list{k_hub2_station2}), lines_of(hubs));
  EXPECT_EQ(
      "keyboard #0 isa0060/serio0/input0: station 0 -> 1, provisional -> "
      "confirmed\n"
      "keyboard #1 usb-0000:00:1d.0-1.1/input0: station 1 -> 0, provisional\n"
      "no hub recorded: isa0060/serio0/input0 is not on a USB port\n",
      describe_change(change, table, 0));
}

TEST(Assign, OtherKindsExchangeNumbersAndLeaveTheHubs) {
  std::vector<usbinput_entry> table = sample_table();
  usbhub_list hubs{k_hub2_station2};
  // Mice never touch the hub list; only station numbers are exchanged.
  const layout_change change = assign_device(table, hubs, 2, 1);
  EXPECT_FALSE(change.touches_hubs());
  EXPECT_EQ(
      "mouse #2 usb-0000:00:1d.0-1.2/input0: station 0 -> 1, provisional -> "
      "confirmed\n"
      "mouse #4 usb-0000:00:1d.0-2.2/input0: station 1 -> 0, confirmed -> "
      "provisional\n",
      describe_change(change, table, 2));
  // A number nobody holds is simply taken.
  const layout_change free = assign_device(table, hubs, 2, 7);
  EXPECT_EQ(1u, free.devices.size());
  EXPECT_EQ(7, table[2].screen);
  EXPECT_EQ(0, table[4].screen);
}

TEST(Unassign, KeepsTheNumberAndDropsTheKeyboardsHubLine) {
  std::vector<usbinput_entry> table = sample_table();
  const usbhub_entry same_hub_other_station =
      make_hub(4, 1, 19, "usb-0000:00:1d.0-2.");
  // Two lines of hub 2, for stations 2 and 4; unassigning keyboard #3 on station 2 must drop only
  // the first.
  usbhub_list hubs{k_hub2_station2, same_hub_other_station, k_other_hub};
  const layout_change change = unassign_device(table, hubs, 3);
  EXPECT_EQ(2, table[3].screen);
  EXPECT_EQ(0, table[3].configured);
  EXPECT_EQ(lines_of(usbhub_list{same_hub_other_station, k_other_hub}),
            lines_of(hubs));
  EXPECT_EQ(
      "keyboard #3 usb-0000:00:1d.0-2.1/input0: station 2, confirmed -> "
      "provisional\n"
      "hub usb-0000:00:1d.0-2. (level 1) no longer serves station 2\n",
      describe_change(change, table, 3));

  // A second unassign finds nothing to change: the keyboard is already unconfirmed and its line is
  // already gone.
  EXPECT_TRUE(unassign_device(table, hubs, 3).empty());
  EXPECT_FALSE(unassign_device(table, hubs, 4).touches_hubs());
  EXPECT_EQ(0, table[4].configured);
}

TEST(Configstat, CountsConfirmedKeyboardsAndMiceOnly) {
  std::vector<usbinput_entry> table = sample_table();
  // The added touch device is confirmed, so by the test's name it is expected to leave the counts
  // unchanged.
  table.push_back(make_device(k_type_tch, 0, 1, "usb-0000:00:1d.1-1/input0"));
  const configstat_counts c = count_configstat(table, 3);
  EXPECT_EQ("03:01 03:01 02:01", format_configstat(c));
}

}  // namespace
}  // namespace station::ctl
