/*
 * Runs inherit_screenNum_from_usbhub over small tables and compares each device's (station,
 * confirmed) pair afterwards. Judging by the expected results, hubs are built as station, level,
 * prefix length and path, and devices as type, station, confirmed value and path. A device's level
 * follows the depth of its port chain. The cases cover which hub is taken, what stops a device
 * from joining, the station exchange between devices of one type, stored values of 2 to 9, and the
 * devices the walk must leave untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "stationutils.h"
#include "table_builders.h"

namespace station {
namespace {

using testing::make_device;
using testing::placements;
using testing::placements_of;
using testing::make_hub;

// These are 18 and 20 characters long, the prefix lengths the hubs built on them are given, so
// each hub agrees with exactly its own port and everything below it.
constexpr char k_port1[] = "usb-0000:00:1d.0-1";
constexpr char k_port14[] = "usb-0000:00:1d.0-1.4";
// A mouse behind a hub on port 4 of a hub on root port 1: level 3.
constexpr char k_deep_mouse[] = "usb-0000:00:1d.0-1.4.2/input0";

// Trace: the keyboard is skipped by type. The mouse on 1.3 (level 2) finds the level-1 hub of
// station 2; no confirmed mouse serves 2, and the only keyboard is confirmed, so it takes 2 and
// confirms. The level-1 mouse on port 2 that held 2 gets its 0 in exchange. That mouse has no hub
// below its own level, so it stays {0, 0}.
TEST(HubInheritance, WorkedExample) {
  const usbhub_list list = {make_hub(2, 1, 18, k_port1)};
  std::vector<usbinput_entry> table = {
      make_device(k_type_kbd, 2, 1, "usb-0000:00:1d.0-1.1/input0"),
      make_device(k_type_mse, 0, 0, "usb-0000:00:1d.0-1.3/input0"),
      make_device(k_type_mse, 2, 0, "usb-0000:00:1d.0-2/input1"),
  };
  EXPECT_EQ(0, inherit_screenNum_from_usbhub(table, list));
  EXPECT_EQ((placements{{2, 1}, {2, 1}, {0, 0}}), placements_of(table));
}

TEST(HubInheritance, TakesTheDeepestAgreeingHubAbove) {
  struct Case {
    const char* name;
    usbhub_list list;
    std::string path;
    std::pair<int, int> expected;
  };
  // In the same-level case both hubs are at level 1. The "usb-" hub comes first and agrees, so the
  // later hub, whose level is not deeper, is skipped even though its prefix is longer.
  const Case cases[] = {
      {"deeper hub wins over list order",
       {make_hub(1, 1, 18, k_port1), make_hub(3, 2, 20, k_port14)},
       k_deep_mouse,
       {3, 1}},
      {"same level: nearer the head wins",
       {make_hub(4, 1, 4, "usb-"), make_hub(1, 1, 18, k_port1)},
       k_deep_mouse,
       {4, 1}},
      {"len 0 agrees with any path at its level",
       {make_hub(5, 0, 0, "")},
       "usb-0000:00:1d.0-2/input0",
       {5, 1}},
      {"a hub at the device's own level is not above it",
       {make_hub(1, 1, 18, k_port1)},
       "usb-0000:00:1d.0-1/input0",
       {0, 0}},
      {"level-1 device looks only at level 0",
       {make_hub(1, 1, 18, k_port1), make_hub(6, 0, 16, "usb-0000:00:1d.0")},
       "usb-0000:00:1d.0-1/input0",
       {6, 1}},
      {"path disagrees",
       {make_hub(1, 1, 18, "usb-0000:00:1a.0-1")},
       k_deep_mouse,
       {0, 0}},
      {"hub of negative level is never above",
       {make_hub(1, -1, 0, "")},
       k_deep_mouse,
       {0, 0}},
      {"level-0 device searches nothing",
       {make_hub(1, 0, 0, "")},
       "isa0060/serio1/input0",
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mouse starts on station 0 unconfirmed, so an expected {0, 0} means no hub placed it.
    std::vector<usbinput_entry> table = {make_device(k_type_mse, 0, 0, c.path)};
    inherit_screenNum_from_usbhub(table, c.list);
    EXPECT_EQ(placements{c.expected}, placements_of(table));
  }
}

// The mouse's nearest hub serves station 3; a hub of station 1 further up
// would also agree but is never tried once the nearest one has decided.
TEST(HubInheritance, NearestHubDecidesWhatStopsTheDevice) {
  struct Case {
    const char* name;
    usbinput_entry neighbour;
    std::pair<int, int> mouse;
  };
  const Case cases[] = {
      {"station already has a confirmed mouse",
       make_device(k_type_mse, 3, 1, "usb-0000:00:1a.0-1/input0"),
       {0, 0}},
      {"confirmed keyboard of the station",
       make_device(k_type_kbd, 3, 1, "usb-0000:00:1a.0-1/input0"),
       {3, 1}},
      {"confirmed mouse of another station",
       make_device(k_type_mse, 1, 1, "usb-0000:00:1a.0-1/input0"),
       {3, 1}},
      {"unconfirmed keyboard on the same hub",
       make_device(k_type_kbd, 0, 0, "usb-0000:00:1d.0-1.4.1/input0"),
       {0, 0}},
      {"unconfirmed keyboard behind a further hub there",
       make_device(k_type_kbd, 0, 0, "usb-0000:00:1d.0-1.4.3.1/input0"),
       {0, 0}},
      {"confirmed keyboard on the same hub",
       make_device(k_type_kbd, 7, 1, "usb-0000:00:1d.0-1.4.1/input0"),
       {3, 1}},
      {"unconfirmed keyboard one level up, same leading path",
       make_device(k_type_kbd, 0, 0, "usb-0000:00:1d.0-1.4/input0"),
       {3, 1}},
      {"unconfirmed keyboard two hubs further down",
       make_device(k_type_kbd, 0, 0, "usb-0000:00:1d.0-1.4.3.1.1/input0"),
       {3, 1}},
      {"unconfirmed keyboard on another hub of the same level",
       make_device(k_type_kbd, 0, 0, "usb-0000:00:1d.0-1.5.1/input0"),
       {3, 1}},
  };
  // The station-1 hub at level 1 also agrees with the mouse's path, but the station-3 hub on 1.4
  // is deeper and is the only one consulted.
  const usbhub_list list = {make_hub(1, 1, 18, k_port1),
                            make_hub(3, 2, 20, k_port14)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<usbinput_entry> table = {
        make_device(k_type_mse, 0, 0, k_deep_mouse), c.neighbour};
    // Taken before the run, so any change the walk makes to the neighbour fails the comparison.
    const std::pair<int, int> neighbour{c.neighbour.screen,
                                        c.neighbour.configured};
    inherit_screenNum_from_usbhub(table, list);
    EXPECT_EQ((placements{c.mouse, neighbour}), placements_of(table));
  }
}

// Exchange happens only within one type: the far touch screen on 1a.0 has no hub above its level
// 1, so its 2 can only leave it by exchange.
TEST(HubInheritance, ExchangesNumbersSoEachStationHasOneDeviceOfAType) {
  const usbhub_list list = {make_hub(2, 1, 18, k_port1)};
  std::vector<usbinput_entry> table = {
      make_device(k_type_mse, 0, 0, "usb-0000:00:1d.0-1.2/input0"),
      make_device(k_type_mse, 1, 0, "usb-0000:00:1d.0-1.3/input0"),
      make_device(k_type_mse, 2, 0, "usb-0000:00:1d.0-1.5/input0"),
      make_device(k_type_tch, 2, 0, "usb-0000:00:1a.0-1/input0"),
      make_device(k_type_tch, 0, 0, "usb-0000:00:1d.0-1.6/input0"),
  };
  inherit_screenNum_from_usbhub(table, list);
  // The first mouse joins and gives its 0 to the mouse that held 2; the
  // later mice find station 2 served. The touch screen below the hub joins
  // too and hands its 0 to the far touch screen that held 2.
  EXPECT_EQ((placements{{2, 1}, {1, 0}, {0, 0}, {0, 0}, {2, 1}}),
            placements_of(table));
}

// The mouse already holds 2, so exchanging with itself only sets its confirmation. The touch
// screen on 2 is another type and keeps {2, 0}.
TEST(HubInheritance, DeviceHoldingTheHubsNumberIsOnlyConfirmed) {
  const usbhub_list list = {make_hub(2, 1, 18, k_port1)};
  std::vector<usbinput_entry> table = {
      make_device(k_type_tch, 2, 0, "usb-0000:00:1a.0-1/input0"),
      make_device(k_type_mse, 2, 0, "usb-0000:00:1d.0-1.2/input0"),
      make_device(k_type_mse, 0, 0, "usb-0000:00:1a.0-2/input0"),
  };
  inherit_screenNum_from_usbhub(table, list);
  EXPECT_EQ((placements{{2, 0}, {2, 1}, {0, 0}}), placements_of(table));
}

// A configured column of 2 to 9 (a hand-edited table) reads as provisional,
// as 0 does: such a mouse joins its hub, gives way as a holder, and such a
// keyboard beside a mouse stops it. The neighbour's stored value is kept.
TEST(HubInheritance, StoredTwoToNineIsProvisional) {
  struct Case {
    const char* name;
    std::vector<usbinput_entry> table;
    placements after;
  };
  const Case cases[] = {
      {"mouse stored 2 joins its hub",
       {make_device(k_type_mse, 0, 2, k_deep_mouse)},
       {{3, 1}}},
      {"mouse stored 9 joins its hub",
       {make_device(k_type_mse, 0, 9, k_deep_mouse)},
       {{3, 1}}},
      {"mouse stored 2 holding the station gives it up",
       {make_device(k_type_mse, 0, 0, k_deep_mouse),
        make_device(k_type_mse, 3, 2, "usb-0000:00:1a.0-1/input0")},
       {{3, 1}, {0, 2}}},
      {"keyboard stored 2 on the same hub stops the mouse",
       {make_device(k_type_mse, 0, 0, k_deep_mouse),
        make_device(k_type_kbd, 0, 2, "usb-0000:00:1d.0-1.4.1/input0")},
       {{0, 0}, {0, 2}}},
      {"keyboard stored 9 on the same hub stops the mouse",
       {make_device(k_type_mse, 0, 0, k_deep_mouse),
        make_device(k_type_kbd, 0, 9, "usb-0000:00:1d.0-1.4.1/input0")},
       {{0, 0}, {0, 9}}},
  };
  // Level 2, on port 1.4: the hub right above the deep mouse.
  const usbhub_list list = {make_hub(3, 2, 20, k_port14)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<usbinput_entry> table = c.table;
    inherit_screenNum_from_usbhub(table, list);
    EXPECT_EQ(c.after, placements_of(table));
  }
}

TEST(HubInheritance, NeverChangesKeyboardsOrConfirmedDevices) {
  // The level-0 hub with length 0 agrees with every path, so the level-1 keyboard on port 3 would
  // be under it; it stays only because keyboards are skipped.
  const usbhub_list list = {make_hub(2, 1, 18, k_port1), make_hub(4, 0, 0, "")};
  std::vector<usbinput_entry> table = {
      make_device(k_type_kbd, 0, 0, "usb-0000:00:1d.0-1.1/input0"),
      make_device(k_type_mse, 5, 1, "usb-0000:00:1d.0-1.2/input0"),
      make_device(k_type_bar, 1, 1, "usb-0000:00:1d.0-1.3/input0"),
      make_device(k_type_kbd, 2, 0, "usb-0000:00:1d.0-3/input0"),
  };
  const placements before = placements_of(table);
  EXPECT_EQ(0, inherit_screenNum_from_usbhub(table, list));
  EXPECT_EQ(before, placements_of(table));

  // An empty table, and an empty hub list, still return 0 and change nothing.
  EXPECT_EQ(0,
            inherit_screenNum_from_usbhub(std::span<usbinput_entry>(), list));
  std::vector<usbinput_entry> mice = {
      make_device(k_type_mse, 0, 0, "usb-0000:00:1d.0-1.2/input0")};
  EXPECT_EQ(0, inherit_screenNum_from_usbhub(mice, {}));
  EXPECT_EQ((placements{{0, 0}}), placements_of(mice));
}

}  // namespace
}  // namespace station
