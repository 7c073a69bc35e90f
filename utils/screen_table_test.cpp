/*
 * Tests the screens table: its written form read back, which single lines are taken, how a card or
 * framebuffer sysfs path maps to a place, and how find_screen chooses among entries at or above a
 * place.
 */
#include <gtest/gtest.h>

#include <string>

#include "stationutils.h"

namespace station {
namespace {

const std::string k_card1 = "/devices/pci0000:00/0000:00:06.0";
const std::string k_adapter =
    "/devices/pci0000:00/0000:00:05.0/usb1/1-3/1-3.4/1-3.4:1.0";

TEST(ScreenTable, ReadsBackWhatItWrites) {
  const screen_list screens = {{1, k_card1}, {12, k_adapter}};
  const std::string text = format_screens(screens);
  EXPECT_EQ(
      "# The graphics devices of the stations (stationctl assign): station,\n"
      "# then the place under /sys of the device its card hangs from.\n"
      "1 /devices/pci0000:00/0000:00:06.0\n"
      "12 /devices/pci0000:00/0000:00:05.0/usb1/1-3/1-3.4/1-3.4:1.0\n",
      text);
  const screen_table read = parse_screens(text);
  EXPECT_EQ(screens, read.screens);
  EXPECT_EQ(0, read.unreadable_lines);
  EXPECT_EQ("", format_screens({}));
}

TEST(ScreenTable, TakesOnlyWholeLinesOfItsForm) {
  // "/devices/" plus 246 letters is 255 characters, which is taken; one letter more is refused.
  const std::string long_place = "/devices/" + std::string(246, 'a');
  struct Case {
    std::string line;
    bool taken;
  };
  const Case cases[] = {
      {"1 " + k_card1, true},
      {"07 " + k_card1, true},
      {"1 " + long_place, true},
      {"1 " + long_place + "b", false},
      {"100 " + k_card1, false},
      {"-1 " + k_card1, false},
      {"1  " + k_card1, false},
      {"1 devices/pci0000:00", false},
      {"1 /sys/devices/pci0000:00", false},
      {"1 /devices/pci0000:00/../../etc", false},
      {"1 /devices/./pci0000:00", false},
      {"1 /devices/pci0000:00/", false},
      {"1 /devices//pci0000:00", false},
      {"1 /devices/pci 0000:00", false},
      {"1 /devices/pci\x1b[2J", false},
      {"1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.taken, parse_screen_line(c.line).has_value());
  }
  // The comment and the blank line count as nothing, so only "nonsense" is unreadable.
  const screen_table read =
      parse_screens("# a comment\n\n1 " + k_card1 + "\nnonsense\n");
  EXPECT_EQ((screen_list{{1, k_card1}}), read.screens);
  EXPECT_EQ(1, read.unreadable_lines);
}

// A card or a framebuffer has the place of the device above its folder;
// nothing else of the DRM class does.
TEST(ScreenTable, PlaceOfAGraphicsDevice) {
  struct Case {
    std::string devpath;
    std::optional<std::string> place;
  };
  // "/drm/card1" leaves an empty place. "/devices/../drm/card1" leaves "/devices/..", whose ".."
  // name is refused.
  const Case cases[] = {
      {k_card1 + "/drm/card1", k_card1},
      {"/sys" + k_card1 + "/drm/card1", k_card1},
      {k_card1 + "/graphics/fb0", k_card1},
      {k_adapter + "/drm/card3", k_adapter},
      {k_card1 + "/drm/card1/card1-Virtual-1", std::nullopt},
      {k_card1 + "/drm/renderD128", std::nullopt},
      {k_card1 + "/drm/card", std::nullopt},
      {k_card1 + "/input/card1", std::nullopt},
      {"/drm/card1", std::nullopt},
      {"/devices/../drm/card1", std::nullopt},
      {k_card1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devpath);
    EXPECT_EQ(c.place, graphics_place(c.devpath));
  }
}

// The nearest entry at or above a place, and never one that only shares
// the start of a name.
TEST(ScreenTable, FindsTheNearestEntryAbove) {
  const screen_list screens = {
      {0, "/devices/pci0000:00/0000:00:05.0"}, {2, k_adapter}, {1, k_card1}};
  // k_adapter also lies below entry 0's place; the longer, exact entry 1 wins.
  EXPECT_EQ(1u, find_screen(screens, k_adapter));
  EXPECT_EQ(0u, find_screen(screens, "/devices/pci0000:00/0000:00:05.0/usb1"));
  EXPECT_EQ(2u, find_screen(screens, k_card1));
  EXPECT_EQ(std::nullopt,
            find_screen(screens, "/devices/pci0000:00/0000:00:06.01"));
  // A place above every entry matches none of them.
  EXPECT_EQ(std::nullopt, find_screen(screens, "/devices/pci0000:00"));
}

}  // namespace
}  // namespace station
