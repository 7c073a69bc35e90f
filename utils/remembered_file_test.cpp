/*
 * Checks the remembered file's text form and list operations. It formats a golden text and reads
 * it back, and tries which single lines a parse accepts. It also checks the cap on kept entries,
 * both ways of forgetting entries, and when update_remembered_file writes or removes the file
 * inside a private root.
 */
#include <gtest/gtest.h>

#include "private_root.h"
#include "stationutils.h"
#include "table_builders.h"

namespace station {
namespace {

using testing::make_remembered;
using testing::PrivateRootTest;
using UpdateRememberedFile = PrivateRootTest;
using testing::read_file;
using testing::write_file;

constexpr char k_golden[] =
    "# Confirmed input devices absent for now: kind, station, USB path.\n"
    "kbd 2 usb-0000:00:1d.0-1.1/input0\n"
    "mse 10 usb-0000:00:1d.0-1.2/input0\n";

TEST(RememberedFile, FormatsAndReadsBackTheGoldenText) {
  const remembered_list list = {
      make_remembered(1, 2, "usb-0000:00:1d.0-1.1/input0"),
      make_remembered(2, 10, "usb-0000:00:1d.0-1.2/input0")};
  EXPECT_EQ(k_golden, format_remembered(list));
  // Formatting what was parsed gives back the same bytes, header included, so reading and
  // rewriting an untouched file changes nothing.
  EXPECT_EQ(k_golden, format_remembered(parse_remembered(k_golden)));
  EXPECT_EQ("", format_remembered({}));
}

TEST(RememberedFile, ReadsOnlyWholeLines) {
  const std::string path63(63, 'p');
  struct Case {
    std::string line;
    bool taken;
    int type = 0, screen = 0;
  };
  // Each case gives the line, whether it is taken, and then the kind and station expected: tch is
  // 5, mag 4 and kbd 1 here. A 63-character path is taken and a 64-character one refused. Nine
  // station digits are taken, ten refused.
  const Case cases[] = {
      {"tch 0 isa0060/serio0/input0", true, 5, 0},
      {"mag 007 a b", true, 4, 7},  // the path is the rest of the line
      {"kbd 999999999 x", true, 1, 999999999},
      {"kbd 1 " + path63, true, 1, 1},
      {"kbd 1 " + path63 + "q", false},
      {"kbd 1234567890 x", false},
      {"kbd -1 x", false},
      {"kbd +1 x", false},
      {"kbd 1 ", false},
      {"kbd 1", false},
      {"??? 1 x", false},
      {"keyboard 1 x", false},
      {"kbd  1 x", false},
      {std::string("kbd 1 a\0b", 9), false},
      {"# comment", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<remembered_entry> e = parse_remembered_line(c.line);
    ASSERT_EQ(c.taken, e.has_value());
    if (e) {
      EXPECT_EQ(c.type, e->type);
      EXPECT_EQ(c.screen, e->screen);
    }
  }
  // Each prefix of a good line, from empty to whole, goes through parse_remembered; only that it
  // returns is checked, not what it returns.
  const std::string good = "kbd 12 usb-0000:00:1d.0-1.1/input0";
  for (std::size_t n = 0; n <= good.size(); ++n)
    parse_remembered(good.substr(0, n));
}

TEST(RememberedFile, KeepsTheNewestSixtyFour) {
  std::string text;
  for (int i = 0; i < 70; ++i)
    text += "kbd " + std::to_string(i) + " p\n";
  const remembered_list list = parse_remembered(text);
  ASSERT_EQ(64u, list.size());
  // 70 lines with stations 0 to 69 keep the newest 64, so stations 0 to 5 are dropped.
  EXPECT_EQ(6, list.front().screen);
  EXPECT_EQ(69, list.back().screen);
}

TEST(RememberedFile, ForgetsOneStationOfOneKind) {
  remembered_list list = {make_remembered(1, 2, "a"),
                          make_remembered(2, 2, "b"),
                          make_remembered(1, 3, "c")};
  EXPECT_TRUE(forget_remembered(list, 1, 2));
  // The first call removed kind 1 at station 2; the same kind at station 3 and kind 2 at station 2
  // stay.
  EXPECT_FALSE(forget_remembered(list, 1, 2));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(2, list[0].type);
  EXPECT_EQ(3, list[1].screen);
}

// Stations 0 to count - 1 stay; the rest go, in file order.
TEST(RememberedFile, ForgetsStationsPastTheCount) {
  remembered_list list = {
      make_remembered(1, 2, "a"), make_remembered(1, 3, "b"),
      make_remembered(2, -1, "c"), make_remembered(2, 0, "d"),
      make_remembered(1, 999, "e")};
  // With a count of 3, "b" at 3 and "e" at 999 are past the end and "c" at -1 is below 0.
  const remembered_list gone = forget_remembered_past(list, 3);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("a", path_text(list[0].path));
  EXPECT_EQ("d", path_text(list[1].path));
  ASSERT_EQ(3u, gone.size());
  EXPECT_EQ("b", path_text(gone[0].path));
  EXPECT_EQ("c", path_text(gone[1].path));
  EXPECT_EQ("e", path_text(gone[2].path));
}

// Unchanged content is not written again (no fsync on an ordinary boot);
// an empty memory leaves no file.
TEST_F(UpdateRememberedFile, WritesOnlyWhenTheTextChanges) {
  const remembered_list list = {
      make_remembered(1, 2, "usb-0000:00:1d.0-1.1/input0"),
      make_remembered(2, 10, "usb-0000:00:1d.0-1.2/input0")};
  ASSERT_EQ(0, update_remembered_file(std::nullopt, list));
  EXPECT_EQ(k_golden, read_file(k_remembered_path));
  // Told the file already holds this text, it is left alone.
  write_file(k_remembered_path, "stale\n");
  ASSERT_EQ(0, update_remembered_file(std::string(k_golden), list));
  EXPECT_EQ("stale\n", read_file(k_remembered_path));
  // An empty list with old text removes the file. With no old text and no file, the call still
  // succeeds.
  ASSERT_EQ(0, update_remembered_file(std::string("stale\n"), {}));
  EXPECT_FALSE(read_file(k_remembered_path));
  ASSERT_EQ(0, update_remembered_file(std::nullopt, {}));
  EXPECT_FALSE(read_file(k_remembered_path));
}

}  // namespace
}  // namespace station
