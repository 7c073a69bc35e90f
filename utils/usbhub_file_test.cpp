/*
 * Tests for the usbhub table. parse_usbhub_line reads one "N: Screen= Level= Len= Path=" line, and
 * parse_usbhub reads a whole text into a list, putting later lines first and counting the lines it
 * refuses. format_usbhub writes the list back as renumbered lines, and sync_usbhub drops hubs
 * against a device table. load_from_usbhub and create_usbhub carry the text to and from
 * k_usbhub_path under the PrivateRootTest fixture. screens_of and paths_of flatten a list, so one
 * expectation can check both its contents and their order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "log_stamp.h"
#include "private_root.h"
#include "stationutils.h"
#include "table_builders.h"

namespace station {
namespace {

using testing::make_device;
using testing::make_hub;

// Collects the screens in list order, so a comparison fails on a wrong order as well as on a
// missing or extra hub.
std::vector<int> screens_of(const usbhub_list& list) {
  std::vector<int> screens;
  for (const usbhub_entry& hub : list)
    screens.push_back(hub.screen);
  return screens;
}

// Paths go through path_text, so each one compares as the text the entry stores, after any cut to
// Len.
std::vector<std::string> paths_of(const usbhub_list& list) {
  std::vector<std::string> paths;
  for (const usbhub_entry& hub : list)
    paths.emplace_back(path_text(hub.path));
  return paths;
}

// At 70 characters this is longer than the largest Len that is accepted (63), so it shows the path
// being cut to Len rather than to the token's end.
const std::string k_long_token(70, 'p');

TEST(UsbhubLine, ReadsEveryNumberFormAndCutsPathToLen) {
  struct Case {
    std::string line;
    int screen, level, len;
    std::string path;
  };
  // Worked cuts: "abcdefghij" with Len=7 keeps "abcdefg", and a path shorter than Len ("short",
  // Len=10) is kept whole. Overlong numbers clamp to INT_MAX or INT_MIN, and blanks may sit before
  // any number. The last case is built with an explicit length of 36 so that it holds a NUL; the
  // path stops there at "ab", although Len allows 9.
  const Case cases[] = {
      {"001: Screen=00 Level=01 Len=018 Path=usb-0000:00:1d.0-1", 0, 1, 18,
       "usb-0000:00:1d.0-1"},
      {"7: Screen=2 Level=1 Len=18 Path=usb-0000:00:1d.0-1", 2, 1, 18,
       "usb-0000:00:1d.0-1"},
      {"002: Screen=020 Level=01 Len=018 Path=usb-0000:00:1d.0-1", 20, 1, 18,
       "usb-0000:00:1d.0-1"},
      {"1234: Screen=-01 Level=+2 Len=0063 Path=" + k_long_token, -1, 2, 63,
       std::string(63, 'p')},
      {" \t3:Screen=\t4Level= 5  Len= 7 Path=  abcdefghij rest ignored", 4, 5,
       7, "abcdefg"},
      {"4: Screen=99999999999 Level=-99999999999 Len=3 Path=abc", INT_MAX,
       INT_MIN, 3, "abc"},
      {"5: Screen=1 Level=1 Len=10 Path=short", 1, 1, 10, "short"},
      {"6: Screen=1 Level=1 Len=0 Path=anything", 1, 1, 0, ""},
      {"9: Screen=3 Level=0 Len=000 Path=", 3, 0, 0, ""},
      {std::string("8: Screen=1 Level=1 Len=9 Path=ab\0cd", 36), 1, 1, 9, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<usbhub_entry> hub = parse_usbhub_line(c.line);
    // ASSERT ends the whole test on the first refused case, because the expectations below
    // dereference hub.
    ASSERT_TRUE(hub);
    EXPECT_EQ(c.screen, hub->screen);
    EXPECT_EQ(c.level, hub->level);
    EXPECT_EQ(c.len, hub->len);
    EXPECT_EQ(c.path, path_text(hub->path));
  }
}

// Each line breaks exactly one rule. The index must be digits directly followed by ':'. Field
// names are case-sensitive and need '='. The path token must not be blank when Len is nonzero. Len
// must lie in 0..63, so -1, 64 and an overflowing value are all refused.
TEST(UsbhubLine, RefusesLinesThatDoNotGiveEveryField) {
  const char* const lines[] = {
      "",
      "   ",
      "x1: Screen=0 Level=1 Len=18 Path=usb",
      "-: Screen=0 Level=1 Len=18 Path=usb",
      "1 : Screen=0 Level=1 Len=18 Path=usb",
      "1; Screen=0 Level=1 Len=18 Path=usb",
      "1: screen=0 Level=1 Len=18 Path=usb",
      "1: Screen=x Level=1 Len=18 Path=usb",
      "1: Screen=0 Level 1 Len=18 Path=usb",
      "1: Screen=0 Level=1 Length=18 Path=usb",
      "1: Screen=0 Level=1 Len=18 path=usb",
      "1: Screen=0 Level=1 Len=18 Path=",
      "1: Screen=0 Level=1 Len=18 Path= \t ",
      "1: Screen=0 Level=1 Len=-1 Path=usb",
      "1: Screen=0 Level=1 Len=64 Path=usb",
      "1: Screen=0 Level=1 Len=99999999999 Path=usb",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_usbhub_line(line));
  }
}

TEST(UsbhubLine, EveryPrefixOfAGoodLineIsReadOrRefusedWhole) {
  const std::string line =
      "001: Screen=02 Level=01 Len=018 Path=usb-0000:00:1d.0-1";
  // The 5 is the length of "Path=", so token_start indexes the first character of the path token.
  const std::size_t token_start = line.find("Path=") + 5;
  for (std::size_t n = 0; n <= line.size(); ++n) {
    const std::string prefix = line.substr(0, n);
    SCOPED_TRACE(prefix);
    const std::optional<usbhub_entry> hub = parse_usbhub_line(prefix);
    // A prefix is read only once it holds at least one path character. At n == token_start the
    // token is empty while Len is 18, so the line is refused; every shorter prefix lacks a field.
    ASSERT_EQ(n > token_start, hub.has_value());
    if (hub) {
      EXPECT_EQ(2, hub->screen);
      // The path is shorter than Len=18 until the prefix is whole, and a short path is kept as it
      // stands.
      EXPECT_EQ(prefix.substr(token_start), path_text(hub->path));
    }
  }
}

// A hub of length 0 is written with an empty path; it must read back.
TEST(UsbhubFormat, AHubOfLengthZeroReadsBackAfterWriting) {
  usbhub_list list, again;
  ASSERT_EQ(0, parse_usbhub("1: Screen=4 Level=0 Len=0 Path=usb-0000\n", list));
  const std::string text = format_usbhub(list);
  // The index takes 3 digits, Screen and Level 2, and Len 3, all zero-padded. The original token
  // "usb-0000" is gone because Len=0 cuts it to nothing.
  EXPECT_EQ("001: Screen=04 Level=00 Len=000 Path=\n", text);
  // This reads back only because an empty token is accepted when Len is 0; the same empty "Path="
  // with Len=18 is refused.
  ASSERT_EQ(0, parse_usbhub(text, again));
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(4, again.front().screen);
  EXPECT_EQ(0, again.front().len);
  EXPECT_EQ("", path_text(again.front().path));
}

TEST(UsbhubFormat, WritesNumberedLinesHeadFirst) {
  const usbhub_list list = {
      make_hub(0, 1, 18, "usb-0000:00:1d.0-1"),
      make_hub(12, 3, 25, "usb-0000:00:1d.0-1.4.2"),
      make_hub(-1, 100, 1000, std::string(63, 'q')),
      make_hub(INT_MIN, INT_MAX, INT_MIN, ""),
  };
  // The writer does not clamp: -1 becomes "-01" (a minus, then at least two digits), and 100, 1000
  // and the INT extremes are written with all their digits. The 63-character path is written
  // whole.
  EXPECT_EQ(
      "001: Screen=00 Level=01 Len=018 Path=usb-0000:00:1d.0-1\n"
      "002: Screen=12 Level=03 Len=025 Path=usb-0000:00:1d.0-1.4.2\n"
      "003: Screen=-01 Level=100 Len=1000 Path=" +
          std::string(63, 'q') +
          "\n"
          "004: Screen=-2147483648 Level=2147483647 Len=-2147483648 Path=\n",
      format_usbhub(list));
  // An empty list gives empty text, with no newline at all.
  EXPECT_EQ("", format_usbhub({}));
}

TEST(UsbhubFormat, NumbersPastNineHundredNinetyNineKeepAllDigits) {
  const usbhub_list list(1000, make_hub(1, 1, 1, "u"));
  const std::string text = format_usbhub(list);
  const std::string last = "1000: Screen=01 Level=01 Len=001 Path=u\n";
  // This guards the substr below, which would throw on a text shorter than the expected last line.
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(last, text.substr(text.size() - last.size()));
}

TEST(UsbhubText, LoadsLastLineFirstAndWritesBackRenumberedAndCut) {
  const std::string text =
      "001: Screen=00 Level=01 Len=018 Path=usb-0000:00:1d.0-1\n"
      "\n"
      "garbage\n"
      "002: Screen=01 Level=02 Len=020 Path=usb-0000:00:1d.0-1.3/input0\n"
      "003: Screen=02 Level=01 Len=018 Path=usb-0000:00:1a.0-2";
  usbhub_list list;
  // The blank line and "garbage" are the two refusals. The last line is read although it has no
  // newline.
  EXPECT_EQ(2, parse_usbhub(text, list));
  EXPECT_EQ((std::vector<int>{2, 1, 0}), screens_of(list));
  // Lines are renumbered from 001 in list order, which is the file's order reversed. The "/input0"
  // path is written cut to Len=20: "usb-0000:00:1d.0-1.3".
  EXPECT_EQ(
      "001: Screen=02 Level=01 Len=018 Path=usb-0000:00:1a.0-2\n"
      "002: Screen=01 Level=02 Len=020 Path=usb-0000:00:1d.0-1.3\n"
      "003: Screen=00 Level=01 Len=018 Path=usb-0000:00:1d.0-1\n",
      format_usbhub(list));

  // What is read goes in front of what the list already holds.
  EXPECT_EQ(0, parse_usbhub("9: Screen=7 Level=0 Len=1 Path=u\n", list));
  EXPECT_EQ((std::vector<int>{7, 2, 1, 0}), screens_of(list));
}

TEST(UsbhubText, CountsEveryRefusedLine) {
  usbhub_list list;
  EXPECT_EQ(0, parse_usbhub("", list));
  // Three newlines count as three empty lines; the text after the final newline adds no fourth.
  EXPECT_EQ(3, parse_usbhub("\n\n\n", list));
  EXPECT_EQ(1, parse_usbhub("\n1: Screen=0 Level=0 Len=0 Path=x\n", list));
  // Refused lines add nothing to the list, so only the "x" hub from the last call is in it.
  EXPECT_EQ(1u, list.size());
}

TEST(UsbhubSync, KeepsOnlyHubsOfStationsWithAConfirmedKeyboard) {
  struct Case {
    const char* name;
    std::vector<usbinput_entry> table;
    std::vector<int> kept;
  };
  // Before each sync the list holds screens 0, 1, 3 and 1. A screen keeps its hubs only when the
  // table has a k_type_kbd entry for it whose last make_device argument is 1. Survivors keep their
  // list order and their duplicates, whatever order the table is in.
  const Case cases[] = {
      {"first node removed",
       {make_device(k_type_kbd, 1, 1), make_device(k_type_kbd, 3, 1)},
       {1, 3, 1}},
      {"all removed: unconfirmed keyboard, confirmed mouse",
       {make_device(k_type_kbd, 0, 0), make_device(k_type_mse, 1, 1),
        make_device(k_type_tch, 3, 1)},
       {}},
      {"empty table", {}, {}},
      {"keyboards stored 2 and 9 are provisional",
       {make_device(k_type_kbd, 0, 2), make_device(k_type_kbd, 1, 9),
        make_device(k_type_kbd, 3, 1)},
       {3}},
      {"every station served",
       {make_device(k_type_kbd, 3, 1), make_device(k_type_kbd, 0, 1),
        make_device(k_type_kbd, 1, 1)},
       {0, 1, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is built again for each case, because sync_usbhub changes it in place.
    usbhub_list list = {make_hub(0, 1, 1, "a"), make_hub(1, 1, 1, "b"),
                        make_hub(3, 1, 1, "c"), make_hub(1, 2, 1, "d")};
    sync_usbhub(list, c.table);
    EXPECT_EQ(c.kept, screens_of(list));
  }
}

TEST(UsbhubSync, LooksOnlyAtTheEntriesItIsGiven) {
  const usbinput_entry table[] = {make_device(k_type_mse, 0, 1),
                                  make_device(k_type_kbd, 0, 1)};
  usbhub_list list = {make_hub(0, 1, 1, "a")};
  // The span covers only the mouse entry, so the keyboard after it is never seen and the hub for
  // screen 0 is dropped.
  sync_usbhub(list, std::span(table, 1));
  EXPECT_TRUE(list.empty());
}

class UsbhubFile : public testing::PrivateRootTest {};

// A missing file gives -1 and writes nothing to stderr. It also leaves the hub that was already in
// the list untouched.
TEST_F(UsbhubFile, MissingFileLeavesTheListAlone) {
  usbhub_list list = {make_hub(5, 0, 1, "u")};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-1, load_from_usbhub(list));
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ((std::vector<int>{5}), screens_of(list));
}

// The blank line and the Len=64 line are refused. Each is reported with no newline, so the two
// messages run together, and the load still returns 0 rather than the number refused.
TEST_F(UsbhubFile, LoadReportsEachRefusedLineWithoutNewline) {
  testing::write_file(k_usbhub_path,
                      "\n"
                      "7: Screen=2 Level=1 Len=18 Path=usb-0000:00:1d.0-1.4\n"
                      "1: Screen=0 Level=1 Len=64 Path=usb\n"
                      "002: Screen=020 Level=01 Len=018 "
                      "Path=usb-0000:00:1a.0-2\n");
  usbhub_list list;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, load_from_usbhub(list));
  EXPECT_EQ(
      "Error: Unable to read line in usbhub."
      "Error: Unable to read line in usbhub.",
      ::testing::internal::GetCapturedStderr());
  // The file's order is reversed. The first hub's ".4" is lost because its path is cut to Len=18.
  EXPECT_EQ((std::vector<int>{20, 2}), screens_of(list));
  EXPECT_EQ(
      (std::vector<std::string>{"usb-0000:00:1a.0-2", "usb-0000:00:1d.0-1"}),
      paths_of(list));
}

TEST_F(UsbhubFile, EmptyFileGivesNoHubs) {
  testing::write_file(k_usbhub_path, "");
  usbhub_list list;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, load_from_usbhub(list));
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(list.empty());
}

// After writing, the file holds exactly these bytes. Reading it back reverses the order, giving
// screens {0, 2}.
TEST_F(UsbhubFile, WritesExactBytesAndReadsThemBack) {
  const usbhub_list list = {make_hub(2, 1, 18, "usb-0000:00:1d.0-1"),
                            make_hub(0, 2, 20, "usb-0000:00:1d.0-1.3")};
  ASSERT_EQ(0, create_usbhub(list));
  EXPECT_EQ(
      "001: Screen=02 Level=01 Len=018 Path=usb-0000:00:1d.0-1\n"
      "002: Screen=00 Level=02 Len=020 Path=usb-0000:00:1d.0-1.3\n",
      testing::read_file(k_usbhub_path));

  usbhub_list back;
  ASSERT_EQ(0, load_from_usbhub(back));
  EXPECT_EQ((std::vector<int>{0, 2}), screens_of(back));

  // Writing an empty list leaves an empty file. A successful write never creates the start-up log.
  ASSERT_EQ(0, create_usbhub({}));
  EXPECT_EQ("", testing::read_file(k_usbhub_path));
  EXPECT_FALSE(testing::exists(k_start_log_path));
}

// Each case puts "old\n" in place and then breaks /etc, either as a read-only mount or as an
// 8192-byte tmpfs. The 400 lines of 37 + 40 + 1 = 78 bytes make 31200 bytes, too many for that
// tmpfs.
TEST_F(UsbhubFile, WriteFailuresAreLoggedAndLeaveTheOldTable) {
  struct Case {
    const char* message;
    // A plain function pointer is enough, because lambdas without captures convert to one.
    void (*lay_old_table_on_broken_etc)();
  };
  const Case cases[] = {
      {"Unable to open /etc/usbhub",
       [] {
         testing::write_file(k_usbhub_path, "old\n");
         testing::remount_read_only("/etc");
       }},
      {"Unable to write /etc/usbhub",
       [] {
         testing::mount_small_tmpfs("/etc", 8192);
         testing::write_file(k_usbhub_path, "old\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh root for each case keeps the first case's read-only /etc from carrying into the
    // second.
    testing::lay_fresh_root();
    c.lay_old_table_on_broken_etc();
    const usbhub_list big(400, make_hub(1, 1, 40, std::string(40, 'h')));
    EXPECT_EQ(-1, create_usbhub(big));
    EXPECT_EQ("old\n", testing::read_file(k_usbhub_path));
    const std::optional<std::string> log = testing::read_file(k_start_log_path);
    ASSERT_TRUE(log);
    // A failed write leaves one masked line in the start-up log and keeps the old table as it was.
    EXPECT_EQ("<stamp> libvesk-utils: " + std::string(c.message) + "\n",
              testing::mask_log_stamps(*log));
  }
}

}  // namespace
}  // namespace station
