/*
 * Checks pair_mice on stations alone: every row gets confirmation 0, and each case compares the
 * station of every row after the call, in table order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "configurator.h"
#include "table_builders.h"

namespace station {
namespace {

TEST(PairMice, GivesAMouseTheStationOfItsOwnKeyboard) {
  struct device {
    int type;
    const char* path;
    int screen;
  };
  struct Case {
    const char* what;
    std::vector<device> table;
    std::vector<int> screens;
  };
  // In the first case the mouse at usb-a-3/input1 skips keyboard a-2, which shares its station 0,
  // and takes station 1 from keyboard a-3; the mouse that held 1 takes its 0.
  const Case cases[] = {
      {"keyboard and mouse of one device",
       {{2, "usb-a-1/input0", 1},
        {1, "usb-a-2/input0", 0},
        {1, "usb-a-3/input0", 1},
        {2, "usb-a-3/input1", 0}},
       {0, 0, 1, 1}},
      {"no keyboard on the mouse's device",
       {{1, "usb-a-1/input0", 0}, {2, "usb-a-2/input0", 0}},
       {0, 0}},
      {"two mice of one keyboard: the later one ends there",
       {{1, "usb-a-1/input0", 0},
        {2, "usb-a-1/input1", 0},
        {2, "usb-a-1/input2", 1}},
       {0, 1, 0}},
      {"a later keyboard of its device moves it on",
       {{1, "usb-a-1/input0", 0},
        {1, "usb-a-1/input2", 1},
        {2, "usb-a-1/input1", 0}},
       {0, 1, 1}},
      {"a keyboard path without a slash must be equal",
       {{1, "usb-a-1", 1}, {2, "usb-a-1", 0}, {2, "usb-a-12", 1}},
       {1, 1, 0}},
      {"a mouse path that ends inside the prefix",
       {{1, "usb-a-1/input0", 1}, {2, "usb-a-1", 0}},
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configurator_state state;
    for (const device& dev : c.table)
      state.usb_input[state.deviceNum++] =
          testing::make_device(dev.type, dev.screen, 0, dev.path);
    pair_mice(state);
    std::vector<int> screens;
    for (const usbinput_entry& entry : state.devices())
      screens.push_back(entry.screen);
    EXPECT_EQ(c.screens, screens);
  }
}

}  // namespace
}  // namespace station
