/*
 * Tests scan_int on text it accepts, with the value and end position expected, on text without a
 * digit, and on a view cut short of the string behind it.
 */
#include <climits>

#include "gtest/gtest.h"
#include "stationutils.h"

namespace station {
namespace {

TEST(ScanInt, ReadsAsPercentD) {
  struct Case {
    const char* text;
    std::size_t pos;
    int value;
    std::size_t end;
  };
  // end is the index just past the last digit consumed. On overflow the value saturates at INT_MAX
  // or INT_MIN, but every digit is still consumed, so 38 nines end at 38, before the colon.
  const Case cases[] = {
      {"0", 0, 0, 1},
      {"42", 0, 42, 2},
      {"007", 0, 7, 3},
      {" \t\n\v\f\r12x", 0, 12, 8},
      {"+5", 0, 5, 2},
      {"-01", 0, -1, 3},
      {"12ab34", 0, 12, 2},
      {"ab34", 2, 34, 4},
      {"2147483647", 0, INT_MAX, 10},
      {"-2147483648", 0, INT_MIN, 11},
      {"2147483648", 0, INT_MAX, 10},
      {"-2147483649", 0, INT_MIN, 11},
      {"99999999999999999999999999999999999999:", 0, INT_MAX, 38},
      {"-99999999999999999999999999999999999999", 0, INT_MIN, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<scanned_int> got = scan_int(c.text, c.pos);
    ASSERT_TRUE(got);
    EXPECT_EQ(c.value, got->value);
    EXPECT_EQ(c.end, got->end);
  }
}

TEST(ScanInt, NothingWithoutADigit) {
  const char* const texts[] = {"", "   ", "-", "+", "- 1", "+-1", "x1", "=01"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(scan_int(text));
  }
  // A start position at or past the end of the text yields nothing too.
  EXPECT_FALSE(scan_int("12", 2));
  EXPECT_FALSE(scan_int("12", 7));
}

TEST(ScanInt, StopsAtTheViewsEnd) {
  // Only "123" is in the view; the scan stops there although "456" follows in memory.
  const std::string_view text = std::string_view("123456").substr(0, 3);
  const std::optional<scanned_int> got = scan_int(text);
  ASSERT_TRUE(got);
  EXPECT_EQ(123, got->value);
  EXPECT_EQ(3u, got->end);
}

}  // namespace
}  // namespace station
