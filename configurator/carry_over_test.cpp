/*
 * Tests of the carry-over step against hand-built tables. state_of fills the current and previous
 * tables, the step under test runs, and stations_of reads back each current device's station and
 * confirmation. The fixture tests run CompareStructure in a private root, where a test writes the
 * hub table as a file beforehand or leaves it out.
 */
#include <gtest/gtest.h>

#include <memory>

#include "configurator.h"
#include "private_root.h"
#include "table_builders.h"

namespace station {
namespace {

// One device as a test writes it; level stays 0 unless given.
struct device {
  int type;
  const char* path;
  int screen;
  int configured;
  int level = 0;
};

usbinput_entry entry_of(const device& dev) {
  usbinput_entry entry =
      testing::make_device(dev.type, dev.screen, dev.configured, dev.path);
  entry.level = dev.level;
  return entry;
}

// Fills usb_input and tmp_usb_input in list order, counting deviceNum and tmp_deviceNum up as it
// goes; the lists must fit those tables.
std::unique_ptr<configurator_state> state_of(
    const std::vector<device>& current, const std::vector<device>& previous) {
  auto state = std::make_unique<configurator_state>();
  for (const device& dev : current)
    state->usb_input[state->deviceNum++] = entry_of(dev);
  for (const device& dev : previous)
    state->tmp_usb_input[state->tmp_deviceNum++] = entry_of(dev);
  return state;
}

// Station and confirmation of each current device, in table order.
std::vector<std::pair<int, int>> stations_of(const configurator_state& state) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < state.deviceNum; ++i)
    out.emplace_back(state.usb_input[i].screen, state.usb_input[i].configured);
  return out;
}

TEST(CarryOver, RestoresThePreviousStations) {
  struct Case {
    const char* what;
    std::vector<device> current, previous;
    std::vector<std::pair<int, int>> expected;
  };
  // In the first case "a" was on 1 and "b" on 0 last time: "a" takes 1 by exchange, which hands
  // its 0 to "b", and each copies the 1 of its previous entry. In the seventh, keyboard "a" takes
  // 5 while mouse "m" keeps it, so the exchange stays within one type. The last case shows order
  // matters: "b" keeps 1, then "a" claims 1 and pushes "b" to 0, and "b" keeps the flag it copied.
  const Case cases[] = {
      {"two keyboards with swapped numbers",
       {{1, "a", 0, 0}, {1, "b", 1, 0}},
       {{1, "a", 1, 1}, {1, "b", 0, 1}},
       {{1, 1}, {0, 1}}},
      {"same path, other type",
       {{2, "a", 0, 0}, {2, "b", 1, 0}},
       {{1, "a", 1, 1}},
       {{0, 0}, {1, 0}}},
      {"an unconfirmed previous entry hands over only its number",
       {{1, "a", 0, 0}, {1, "b", 1, 0}},
       {{1, "a", 1, 0}},
       {{1, 0}, {0, 0}}},
      {"a previous entry stored 2 hands over its number and its digit",
       {{1, "a", 0, 0}, {1, "b", 1, 0}},
       {{1, "a", 1, 2}},
       {{1, 2}, {0, 0}}},
      {"a new device takes the number given up",
       {{1, "a", 0, 0}, {1, "new", 1, 0}},
       {{1, "a", 1, 1}},
       {{1, 1}, {0, 0}}},
      {"a device moved to another port",
       {{1, "usb-0000:00:1d.0-1.3/input0", 0, 0}},
       {{1, "usb-0000:00:1d.0-1.2/input0", 2, 1},
        {1, "usb-0000:00:1d.0-1.3/input00", 2, 1}},
       {{0, 0}}},
      {"a number nobody holds; other kinds keep theirs",
       {{1, "a", 0, 0}, {2, "m", 5, 0}},
       {{1, "a", 5, 1}},
       {{5, 1}, {5, 0}}},
      {"the first matching previous entry wins",
       {{1, "a", 0, 0}},
       {{1, "a", 3, 1}, {1, "a", 4, 0}},
       {{3, 1}}},
      {"a later exchange moves a confirmed device, keeping its flag",
       {{1, "b", 1, 0}, {1, "a", 0, 0}},
       {{1, "b", 1, 1}, {1, "a", 1, 1}},
       {{0, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto state = state_of(c.current, c.previous);
    carry_over_previous(*state);
    EXPECT_EQ(c.expected, stations_of(*state));
  }
}

TEST(CarryOver, CountsConfirmedKeyboardsAndMice) {
  const auto state = state_of({{1, "k1", 0, 1},
                               {1, "k2", 1, 0},
                               {2, "m1", 0, 1},
                               {2, "m2", 1, 1},
                               {3, "b", 0, 1},
                               {4, "g", 0, 1},
                               {5, "t", 0, 1},
                               {1, "k3", 2, 2},
                               {2, "m3", 2, 9}},
                              {});
  // Only digit 1 counts: k1, m1 and m2 are counted, while k3 with 2, m3 with 9 and the types 3 to
  // 5 are not. That gives 1, 1 and 2, and assigned_station grows by the keyboard count.
  count_assigned(*state);
  EXPECT_EQ(1, state->assigned_station);
  EXPECT_EQ(1, state->assigned_kbd);
  EXPECT_EQ(2, state->assigned_mse);
}

class CompareStructureFile : public testing::PrivateRootTest {
 protected:
  // A level 1 hub whose len is the value store_path returns for the path it stored.
  static usbhub_entry hub(int screen, const char* path) {
    usbhub_entry entry;
    entry.screen = screen;
    entry.level = 1;
    entry.len = static_cast<std::int32_t>(store_path(entry.path, path));
    return entry;
  }

  // The keyboard of station 2 comes back; a mouse has been plugged into
  // its hub since the last run.
  static std::unique_ptr<configurator_state> returning_station() {
    return state_of({{1, "usb-0000:00:1d.0-1.1/input0", 0, 0, 2},
                     {2, "usb-0000:00:1d.0-2.2/input0", 0, 0, 2},
                     {2, "usb-0000:00:1d.0-1.3/input0", 1, 0, 2}},
                    {{1, "usb-0000:00:1d.0-1.1/input0", 2, 1, 2},
                     {2, "usb-0000:00:1d.0-2.2/input0", 2, 0, 2}});
  }
};

TEST_F(CompareStructureFile, KeepsServedHubsAndLetsNewDevicesJoinThem) {
  const usbhub_list hubs = {hub(2, "usb-0000:00:1d.0-1"),
                            hub(5, "usb-0000:00:1d.0-3")};
  testing::write_file(k_usbhub_path, format_usbhub(hubs));
  const auto state = returning_station();
  // Traced: carry-over puts the keyboard on 2, confirmed, and the mouse at 2.2 on 2, unconfirmed.
  // The mouse at 1.3 lies below hub "-1" of station 2, takes 2 with confirmation 1, and so the
  // mouse at 2.2 is exchanged to 1. Only station 2's hub stays in usbhub_head, because no device
  // lies below "-3", and the file is left as written.
  CompareStructure(*state);

  EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 1}, {1, 0}, {2, 1}}),
            stations_of(*state));
  ASSERT_EQ(1u, state->usbhub_head.size());
  EXPECT_EQ(2, state->usbhub_head.front().screen);
  EXPECT_EQ(1, state->assigned_station);
  EXPECT_EQ(1, state->assigned_kbd);
  EXPECT_EQ(1, state->assigned_mse);
  EXPECT_EQ(format_usbhub(hubs), testing::read_file(k_usbhub_path));
}

TEST_F(CompareStructureFile, WithoutAServedHubOnlyCarriesOver) {
  // The pass without a file runs first, while the root still holds no hub table. The second pass
  // writes a hub above station 2's keyboard that names station 7. Both times only carry-over
  // applies, and the mouse at 1.3 keeps station 1, unconfirmed.
  for (const bool hub_file : {false, true}) {
    SCOPED_TRACE(hub_file ? "no hub served" : "no hub table");
    if (hub_file)
      testing::write_file(k_usbhub_path,
                          format_usbhub({hub(7, "usb-0000:00:1d.0-1")}));
    const auto state = returning_station();
    CompareStructure(*state);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 1}, {2, 0}, {1, 0}}),
              stations_of(*state));
    EXPECT_TRUE(state->usbhub_head.empty());
    EXPECT_EQ(1, state->assigned_kbd);
    EXPECT_EQ(0, state->assigned_mse);
  }
}

}  // namespace
}  // namespace station
