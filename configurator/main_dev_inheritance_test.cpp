/*
 * Checks inherit_screenNum_from_main_dev case by case: each case builds a table, runs the call for
 * one kind and compares every row's station and confirmation, in table order, with the expected
 * pairs. Rows of other kinds are compared too, so a change to them also fails the case.
 */
#include <gtest/gtest.h>

#include "configurator.h"
#include "table_builders.h"

namespace station {
namespace {

// A table row passed to testing::make_device; in these cases a stored 2 in configured behaves like
// 0 and follows a keyboard.
struct device {
  int type;
  const char* path;
  int screen;
  int configured;
};
// Station and confirmation of a device after the call.
using placement = std::pair<int, int>;

// kind is the type handed to the call; expected holds one (station, configured) pair for each row
// of table, in the same order.
struct Case {
  const char* what;
  int kind;
  std::vector<device> table;
  std::vector<placement> expected;
};

// Each case starts from a fresh state and appends its rows in order, which matters because the
// second pass lets the last matching keyboard decide.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configurator_state state;
    for (const device& dev : c.table)
      state.usb_input[state.deviceNum++] =
          testing::make_device(dev.type, dev.screen, dev.configured, dev.path);
    inherit_screenNum_from_main_dev(state, static_cast<std::uint8_t>(c.kind));
    std::vector<placement> result;
    for (const usbinput_entry& entry : state.devices())
      result.emplace_back(entry.screen, entry.configured);
    EXPECT_EQ(c.expected, result);
  }
}

// In "one keyboard per hub" the mouse at 1.3 on station 1 takes station 0 and confirmation 1 from
// the sole hub keyboard at 1.1; the mouse at 2.4 that held 0 takes 1, then confirmation 0 from
// keyboard 2.1.
TEST(MainDevInheritance, DevicesFollowTheKeyboardOfTheirHub) {
  run_cases({
      {"one keyboard per hub",
       2,
       {{1, "usb-0000:00:1d.0-1.1/input0", 0, 1},
        {1, "usb-0000:00:1d.0-2.1/input0", 1, 0},
        {2, "usb-0000:00:1d.0-1.3/input0", 1, 0},
        {2, "usb-0000:00:1d.0-2.4/input0", 0, 0}},
       {{0, 1}, {1, 0}, {0, 1}, {1, 0}}},
      {"a mouse of the keyboard's own device, beside another mouse",
       2,
       {{1, "usb-0000:00:1d.0-1.2/input0", 1, 1},
        {2, "usb-0000:00:1d.0-1.2/input1", 0, 0},
        {2, "usb-0000:00:1d.0-1.4/input0", 1, 1}},
       {{1, 1}, {1, 1}, {0, 0}}},
      {"a mouse stored 2 is provisional and follows; the holder takes its 2",
       2,
       {{1, "usb-0000:00:1d.0-1.2/input0", 1, 1},
        {2, "usb-0000:00:1d.0-1.2/input1", 0, 2},
        {2, "usb-0000:00:1d.0-1.4/input0", 1, 0}},
       {{1, 1}, {1, 1}, {0, 2}}},
      {"a touch screen of another kind than its neighbour",
       5,
       {{1, "usb-0000:00:1d.0-1.1/input0", 2, 1},
        {2, "usb-0000:00:1d.0-1.2/input0", 0, 0},
        {5, "usb-0000:00:1d.0-1.3/input0", 0, 0}},
       {{2, 1}, {0, 0}, {2, 1}}},
  });
}

// In every case but the last, the device of the kind keeps its station; only the confirmation pass
// can still change it.
TEST(MainDevInheritance, StaysPutWhereTheHubIsNotClear) {
  run_cases({
      {"two mice on one hub",
       2,
       {{1, "usb-0000:00:1d.0-1.1/input0", 1, 1},
        {2, "usb-0000:00:1d.0-1.2/input0", 0, 0},
        {2, "usb-0000:00:1d.0-1.3/input0", 2, 0}},
       {{1, 1}, {0, 0}, {2, 0}}},
      {"two keyboards on the hub",
       2,
       {{1, "usb-0000:00:1d.0-1.1/input0", 1, 1},
        {1, "usb-0000:00:1d.0-1.4/input0", 2, 1},
        {2, "usb-0000:00:1d.0-1.2/input0", 0, 0}},
       {{1, 1}, {2, 1}, {0, 0}}},
      {"no keyboard on the hub",
       2,
       {{1, "usb-0000:00:1d.0-2.1/input0", 1, 1},
        {2, "usb-0000:00:1d.0-1.2/input0", 0, 0}},
       {{1, 1}, {0, 0}}},
      {"a root-port device with another of its kind on the controller",
       2,
       {{1, "usb-0000:00:1d.0-2/input0", 1, 1},
        {2, "usb-0000:00:1d.0-3/input0", 0, 0},
        {2, "usb-0000:00:1d.0-4/input0", 2, 0}},
       {{1, 1}, {0, 0}, {2, 0}}},
      {"not a USB device: never moved, but takes its keyboard's state",
       2,
       {{1, "isa0060/serio0/input0", 0, 1},
        {1, "usb-0000:00:1d.0-1.1/input0", 1, 1},
        {2, "isa0060/serio1/input0", 0, 0}},
       {{0, 1}, {1, 1}, {0, 1}}},
      {"a USB path without a port end",
       2,
       {{1, "usb", 1, 1}, {2, "usb", 0, 0}, {2, "u", 2, 0}},
       {{1, 1}, {2, 0}, {1, 1}}},
  });
}

// The pass rewrites rows in place: rows 0 and 1 take row 2's 0, and row 2 then reads row 1's
// rewritten 0, not its stored 1; row 3 alone holds station 1 and keeps its 1.
TEST(MainDevInheritance, ConfirmationFollowsTheStationKeyboard) {
  run_cases({
      {"a confirmed mouse whose keyboard is unconfirmed",
       2,
       {{1, "usb-0000:00:1d.0-1.1/input0", 0, 0},
        {2, "usb-0000:00:1d.0-3.2/input0", 0, 1}},
       {{0, 0}, {0, 0}}},
      {"already on its hub keyboard's station",
       2,
       {{1, "usb-0000:00:1d.0-1.1/input0", 3, 1},
        {2, "usb-0000:00:1d.0-1.2/input0", 3, 0}},
       {{3, 1}, {3, 1}}},
      {"keyboards: the last other one holding the number decides",
       1,
       {{1, "usb-0000:00:1d.0-1.1/input0", 0, 0},
        {1, "usb-0000:00:1d.0-2.1/input0", 0, 1},
        {1, "usb-0000:00:1d.0-3.1/input0", 0, 0},
        {1, "usb-0000:00:1d.0-4.1/input0", 1, 1}},
       {{0, 0}, {0, 0}, {0, 0}, {1, 1}}},
  });
}

}  // namespace
}  // namespace station
