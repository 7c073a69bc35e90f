/*
 * Checks the screen table decisions with table-driven cases: each case copies its starting table,
 * gives a place a station, and compares both the printed change lines and the table left behind. A
 * second test drops an entry, drops it again to get nothing, and checks that a card name is
 * printed before the place.
 */
#include "screen_assignment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace station::ctl {
namespace {

const std::string k_card1 = "/devices/pci0000:00/0000:00:06.0";
const std::string k_card2 = "/devices/pci0000:00/0000:00:07.0";
const std::string k_adapter =
    "/devices/pci0000:00/0000:00:05.0/usb1/1-3/1-3.4/1-3.4:1.0";

// Joins every change's line with no card name, so the expected texts carry the place alone.
std::string describe(const std::vector<screen_change>& changes) {
  std::string text;
  for (const screen_change& change : changes)
    text += describe_screen_change(change, "");
  return text;
}

// One screen a station: the screen that held the station takes the chosen
// one's old station, or, when the chosen one had none, loses its entry.
TEST(ScreenAssignment, OneScreenAStation) {
  struct Case {
    const char* name;
    screen_list before;
    std::string place;
    int station;
    screen_list after;
    std::string changes;
  };
  const Case cases[] = {
      {"a new entry",
       {},
       k_card1,
       1,
       {{1, k_card1}},
       "screen " + k_card1 + ": station none -> 1\n"},
      {"already there", {{1, k_card1}}, k_card1, 1, {{1, k_card1}}, ""},
      {"moved",
       {{1, k_card1}},
       k_card1,
       2,
       {{2, k_card1}},
       "screen " + k_card1 + ": station 1 -> 2\n"},
      {"two screens swap",
       {{1, k_card1}, {2, k_card2}},
       k_card1,
       2,
       {{2, k_card1}, {1, k_card2}},
       "screen " + k_card1 + ": station 1 -> 2\nscreen " + k_card2 +
           ": station 2 -> 1\n"},
      {"the holder loses its entry",
       {{2, k_card2}},
       k_adapter,
       2,
       {{2, k_adapter}},
       "screen " + k_adapter + ": station none -> 2\nscreen " + k_card2 +
           ": station 2 -> none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so each case starts from its own table and no case sees another's changes.
    screen_list screens = c.before;
    EXPECT_EQ(c.changes, describe(assign_screen(screens, c.place, c.station)));
    EXPECT_EQ(c.after, screens);
  }
}

TEST(ScreenAssignment, UnassignDropsTheEntry) {
  screen_list screens = {{1, k_card1}, {2, k_card2}};
  EXPECT_EQ("screen " + k_card2 + ": station 2 -> none\n",
            describe(unassign_screen(screens, k_card2)));
  EXPECT_EQ((screen_list{{1, k_card1}}), screens);
  // The place has no entry now, so the second unassign returns no change and the text is empty.
  EXPECT_EQ("", describe(unassign_screen(screens, k_card2)));
  // A known card name goes between "screen" and the place.
  EXPECT_EQ("screen card1 " + k_card1 + ": station 1 -> none\n",
            describe_screen_change({k_card1, 1, std::nullopt}, "card1"));
}

}  // namespace
}  // namespace station::ctl
