/*
 * Tests format_configstat and parse_configstat as pure functions with tables of golden lines. Then
 * create_configstat and update_configstat are run against /etc/X11/Xinput/configstat on the
 * PrivateRootTest fixture. The cases cover the zero padding, numbers wider than two digits, the
 * refusal of any line lacking one of the six numbers, clamping at the int limits, and which
 * failures print a message while leaving the file as it was.
 */
#include <climits>
#include <string>

#include "gtest/gtest.h"
#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::PrivateRootTest;
using testing::read_file;
using testing::write_file;

bool same_counts(const configstat_counts& a, const configstat_counts& b) {
  // Compares all six fields one by one.
  return a.total_station == b.total_station &&
         a.assigned_station == b.assigned_station &&
         a.total_kbd == b.total_kbd && a.assigned_kbd == b.assigned_kbd &&
         a.total_mse == b.total_mse && a.assigned_mse == b.assigned_mse;
}

TEST(ConfigstatLine, GoldenLines) {
  struct Case {
    configstat_counts counts;
    const char* line;
  };
  // "%2.2d" pads to two digits and never cuts: 100 stays three digits, and -1 becomes "-01"
  // because the precision counts only digits. Six INT_MIN values make 6 × 11 + 5 = 71 characters,
  // which still fits the 72-byte buffer.
  const Case cases[] = {
      {{4, 2, 3, 2, 4, 1}, "04:02 03:02 04:01"},
      {{0, 0, 0, 0, 0, 0}, "00:00 00:00 00:00"},
      {{100, 2, 3, 2, 4, 1}, "100:02 03:02 04:01"},
      {{-1, 2, 3, 2, 4, 1}, "-01:02 03:02 04:01"},
      {{INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
       "-2147483648:-2147483648 -2147483648:-2147483648 "
       "-2147483648:-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.line, format_configstat(c.counts));
  }
}

TEST(ConfigstatLine, ReadsSixNumbersByItem) {
  struct Case {
    const char* line;
    configstat_counts counts;
  };
  // Blanks before a number and a plus sign are accepted, and the ':' must follow a total at once.
  // Leading zeros stay decimal (010 is 10), anything after the sixth number is ignored, and values
  // out of range clamp to INT_MAX or INT_MIN.
  const Case cases[] = {
      {"04:02 03:02 04:01", {4, 2, 3, 2, 4, 1}},
      {"4:2 3:2 4:1\n", {4, 2, 3, 2, 4, 1}},
      {"  4: 2\t\t3:+2 4:-1 and more", {4, 2, 3, 2, 4, -1}},
      {"010:09 08:07 06:05", {10, 9, 8, 7, 6, 5}},
      {"99999999999:1 1:1 1:-99999999999", {INT_MAX, 1, 1, 1, 1, INT_MIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<configstat_counts> got = parse_configstat(c.line);
    ASSERT_TRUE(got);
    EXPECT_TRUE(same_counts(c.counts, *got));
  }
}

TEST(ConfigstatLine, RefusesALineWithoutAllSix) {
  // "04 :02" fails because the ':' must come right after the total. In "4:23:2 4:1", the total
  // expected after 23 meets ':' and fails.
  const char* const lines[] = {"",
                               "x04:02 03:02 04:01",
                               "04 :02 03:02 04:01",
                               "04:02 03:02 04:",
                               "04:02 03:02 04",
                               "04:02 03:02",
                               "04-02 03:02 04:01",
                               "04:02:03:02:04:01",
                               "4:23:2 4:1"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_configstat(line));
  }
  const std::string good = "04:02 03:02 04:01";
  // The loop stops at 15 characters, "04:02 03:02 04:". At 16 characters, "04:02 03:02 04:0" holds
  // six numbers and would parse.
  for (std::size_t n = 0; n < good.size() - 1; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(parse_configstat(std::string_view(good).substr(0, n)));
  }
}

using Configstat = PrivateRootTest;

TEST_F(Configstat, CreateWritesTheLineWithoutNewline) {
  // A longer old line leaves no trace, and the new line has no newline.
  write_file("/etc/X11/Xinput/configstat", std::string(100, '9') + "\n");
  ASSERT_EQ(0, create_configstat(4, 2, 3, 2, 4, 1));
  EXPECT_EQ("04:02 03:02 04:01", read_file("/etc/X11/Xinput/configstat"));
  ASSERT_EQ(0, create_configstat(100, 2, 3, 2, 4, 1));
  EXPECT_EQ("100:02 03:02 04:01", read_file("/etc/X11/Xinput/configstat"));
}

TEST_F(Configstat, CreateFailsWithoutItsDirectory) {
  ASSERT_EQ(0, ::rmdir("/etc/X11/Xinput"));
  // The open fails in the missing directory, and nothing recreates it.
  EXPECT_EQ(-1, create_configstat(4, 2, 3, 2, 4, 1));
  EXPECT_FALSE(testing::exists("/etc/X11/Xinput"));
}

TEST_F(Configstat, UpdateCountsOneMoreAssignedStation) {
  struct Case {
    std::string before;
    std::string after;
  };
  // Only the first line is read, and later lines are dropped from the rewrite. The assigned counts
  // go up by one: 99 becomes 100 and -2 becomes "-01". The totals keep their values. 99999999999
  // clamps to INT_MAX, and one_more leaves that unchanged.
  const Case cases[] = {
      {"04:02 03:02 04:01", "04:03 03:03 04:02"},
      {"4:2 3:2 4:1\n", "04:03 03:03 04:02"},
      {"4:2 3:2 4:1\n5:5 5:5 5:5\nrest", "04:03 03:03 04:02"},
      {"09:99 09:09 09:-2", "09:100 09:10 09:-01"},
      {"99999999999:99999999999 1:1 1:1", "2147483647:2147483647 01:02 01:02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_file("/etc/X11/Xinput/configstat", c.before);
    ASSERT_EQ(0, update_configstat());
    EXPECT_EQ(c.after, read_file("/etc/X11/Xinput/configstat"));
  }
}

TEST_F(Configstat, UpdateRefusesAnUnreadableFile) {
  ::testing::internal::CaptureStderr();
  // A file that cannot be read returns -1 without a message; only a line that fails to parse
  // prints one.
  EXPECT_EQ(-1, update_configstat());
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());  // missing file
  EXPECT_FALSE(testing::exists("/etc/X11/Xinput/configstat"));

  for (const char* text :
       {"", "\n04:02 03:02 04:01", "x4:2 3:2 4:1", "04:02 03"}) {
    SCOPED_TRACE(text);
    write_file("/etc/X11/Xinput/configstat", text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, update_configstat());
    EXPECT_EQ("Error: Unable to read /etc/X11/Xinput/configstat\n",
              ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(text, read_file("/etc/X11/Xinput/configstat"));
  }
}

TEST_F(Configstat, UpdateOnAReadOnlyDirectoryFailsQuietly) {
  write_file("/etc/X11/Xinput/configstat", "04:02 03:02 04:01");
  testing::remount_read_only("/etc/X11/Xinput");
  ::testing::internal::CaptureStderr();
  // The write fails on the read-only mount, so the result is -1. Nothing is printed because the
  // line itself parsed.
  EXPECT_EQ(-1, update_configstat());
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ("04:02 03:02 04:01", read_file("/etc/X11/Xinput/configstat"));
}

}  // namespace
}  // namespace station
