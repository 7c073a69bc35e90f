// The memory of absent confirmed devices in the carry-over: what comes back
// takes its station again, what goes missing is remembered, and the newer
// confirmation of a station wins.
#include <gtest/gtest.h>

#include <memory>

#include "configurator.h"
#include "table_builders.h"

namespace station {
namespace {

// A row of the current or the previous table, with its stored confirmation digit.
struct device {
  int type;
  const char* path;
  int screen;
  int configured;
};
// A remembered entry as the memory keeps it: type, path and station, with no confirmation.
struct memory {
  int type;
  const char* path;
  int screen;
  // Paths are compared as text, since expected ones are literals and actual ones point into
  // remembered entries.
  bool operator==(const memory& o) const {
    return type == o.type && screen == o.screen &&
           std::string_view(path) == o.path;
  }
};

usbinput_entry entry_of(const device& dev) {
  return testing::make_device(dev.type, dev.screen, dev.configured, dev.path);
}

remembered_entry remembered_of(const memory& m) {
  remembered_entry entry;
  entry.type = m.type;
  entry.screen = m.screen;
  store_path(entry.path, m.path);
  return entry;
}

// Fills what the carry-over reads: usb_input with the devices found now, tmp_usb_input with the
// previous run's table, and remembered with the stored memory.
std::unique_ptr<configurator_state> state_of(
    const std::vector<device>& current, const std::vector<device>& previous,
    const std::vector<memory>& remembered) {
  auto state = std::make_unique<configurator_state>();
  for (const device& dev : current)
    state->usb_input[state->deviceNum++] = entry_of(dev);
  for (const device& dev : previous)
    state->tmp_usb_input[state->tmp_deviceNum++] = entry_of(dev);
  for (const memory& m : remembered)
    state->remembered.push_back(remembered_of(m));
  return state;
}

// One (station, configured) pair for each current row, in table order.
std::vector<std::pair<int, int>> stations_of(const configurator_state& state) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < state.deviceNum; ++i)
    out.emplace_back(state.usb_input[i].screen, state.usb_input[i].configured);
  return out;
}

std::vector<memory> memories_of(const remembered_list& list) {
  std::vector<memory> out;
  for (const remembered_entry& e : list)
    out.push_back({e.type, e.path, e.screen});
  return out;
}

// Each case runs the whole carry-over step by step (previous table, then the
// memory), then the memory the run leaves.
TEST(RememberedCarryOver, RestoresForgetsAndRemembers) {
  // stations covers the current rows after both steps; next is the memory next_remembered leaves,
  // in its order.
  struct Case {
    const char* what;
    std::vector<device> current, previous;
    std::vector<memory> remembered;
    std::vector<std::pair<int, int>> stations;
    std::vector<memory> next;
  };
  // In "back at its path", a returns on station 1 while the memory holds it at 0: it takes 0 by
  // exchange and is confirmed, b moves to 1, and the memory entry ends.
  const Case cases[] = {
      {"a confirmed keyboard missing from this run is remembered",
       {{1, "b", 0, 0}},
       {{1, "a", 1, 1}, {1, "b", 0, 0}},
       {},
       {{0, 0}},
       {{1, "a", 1}}},
      {"an unconfirmed one is not",
       {{1, "b", 0, 0}},
       {{1, "a", 1, 0}, {1, "b", 0, 0}},
       {},
       {{0, 0}},
       {}},
      {"back at its path it takes its station by exchange, confirmed",
       {{1, "b", 0, 0}, {1, "a", 1, 0}},
       {{1, "b", 0, 0}},
       {{1, "a", 0}},
       {{1, 0}, {0, 1}},
       {}},
      {"a station confirmed since for that kind wins; the memory goes",
       {{1, "b", 0, 0}, {1, "a", 1, 0}},
       {{1, "b", 0, 1}},
       {{1, "a", 0}},
       {{0, 1}, {1, 0}},
       {}},
      {"another kind on that station does not count",
       {{2, "m", 0, 1}, {1, "a", 1, 0}},
       {{2, "m", 0, 1}},
       {{1, "a", 0}},
       {{0, 1}, {0, 1}},
       {}},
      {"a device of another kind at the path is not the one remembered",
       {{2, "a", 1, 0}},
       {},
       {{1, "a", 0}},
       {{1, 0}},
       {{1, "a", 0}}},
      {"the previous table outranks the memory for a device in both",
       {{1, "a", 0, 0}, {1, "b", 1, 0}},
       {{1, "a", 0, 0}},
       {{1, "a", 1}},
       {{0, 0}, {1, 0}},
       {}},
      {"a newer memory of the same station replaces the older",
       {},
       {{1, "b", 2, 1}},
       {{1, "a", 2}, {2, "m", 2}},
       {},
       {{2, "m", 2}, {1, "b", 2}}},
      {"a station taken by a confirmed device while absent ends the memory",
       {{2, "n", 3, 1}},
       {{2, "n", 3, 1}},
       {{2, "m", 3}},
       {{3, 1}},
       {}},
  };
  // In "a newer memory", b, confirmed on 2 and now absent, replaces the type-1 memory of a on
  // station 2, while m, of type 2 on that station, stays first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto state = state_of(c.current, c.previous, c.remembered);
    carry_over_previous(*state);
    restore_remembered(*state);
    EXPECT_EQ(c.stations, stations_of(*state));
    EXPECT_EQ(c.next, memories_of(next_remembered(*state)));
  }
}

// Until the table is replaced the file holds the old entries and the new.
TEST(RememberedCarryOver, MergesOldAndNextForTheTimeBetweenTheWrites) {
  // The old entries keep their order and next's new ones follow: m, in both lists, appears once at
  // its old place, and b comes last.
  const remembered_list old = {remembered_of({1, "a", 1}),
                               remembered_of({2, "m", 0})};
  const remembered_list next = {remembered_of({2, "m", 0}),
                                remembered_of({1, "b", 2})};
  const std::vector<memory> expected = {{1, "a", 1}, {2, "m", 0}, {1, "b", 2}};
  EXPECT_EQ(expected, memories_of(merge_remembered(old, next)));
}

}  // namespace
}  // namespace station
