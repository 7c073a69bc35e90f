/*
 * Tests the text helpers: which bytes count as space or digit, how text is escaped for a terminal
 * whole or line by line, cutting at the first NUL, skipping space and a sign before a number, and
 * splitting text into lines.
 */
#include "station_text.h"

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace station {
namespace {

using namespace std::string_view_literals;

TEST(StationText, SpaceDigitsAndBlankText) {
  for (const char c : " \t\n\v\f\r"sv)
    EXPECT_TRUE(is_space(c)) << static_cast<int>(c);
  // The literal is split after \x0e because a hex escape takes every hex digit that follows, so
  // \x0ea0 would be read as one escape.
  for (const char c :
       "\b\x0e"
       "a0\x7f"sv)
    EXPECT_FALSE(is_space(c)) << static_cast<int>(c);
  EXPECT_TRUE(is_digit('0') && is_digit('9'));
  EXPECT_FALSE(is_digit('/') || is_digit(':'));
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text(" \t\r\f\v"));
  EXPECT_FALSE(is_blank_text("  #"));
}

TEST(StationText, EscapeForTerminal) {
  struct escape_case {
    std::string_view text, shown;
  };
  // Control bytes and DEL become \x with two lowercase hex digits, and a backslash is doubled;
  // bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
  const escape_case cases[] = {
      {"", ""},
      {"usb-0000:00:1d.0-1.1/input0", "usb-0000:00:1d.0-1.1/input0"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {"\0x"sv, "\\x00x"},
      {"\x1f \x7f", "\\x1f \\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"\\x1b", "\\\\x1b"},  // a written-out escape stays told apart
      {"caf\xc3\xa9 \x80\xff", "caf\xc3\xa9 \x80\xff"},
  };
  for (const escape_case& c : cases)
    EXPECT_EQ(c.shown, escape_for_terminal(c.text)) << c.shown;
}

TEST(StationText, EscapeLinesForTerminalKeepsTheirNewlines) {
  EXPECT_EQ("", escape_lines_for_terminal(""));
  // Split for the same reason: the b after \x1b is a hex digit.
  EXPECT_EQ("a\\x1bb\nc\n", escape_lines_for_terminal("a\x1b" "b\nc\n"));
  EXPECT_EQ("\n\\x0d\n\\x07", escape_lines_for_terminal("\n\r\n\x07"));
}

TEST(StationText, TextBeforeNul) {
  EXPECT_EQ("abc", text_before_nul("abc\0def"sv));
  EXPECT_EQ("", text_before_nul("\0abc"sv));
  EXPECT_EQ("abc", text_before_nul("abc"));
}

TEST(StationText, SkipSpaceAndSign) {
  const struct {
    std::string_view text;
    bool negative;
    std::size_t pos;
  } cases[] = {{" \t-7", true, 3},
               {"+7", false, 1},
               {"7", false, 0},
               {"  ", false, 2},
               {"--7", true, 1}};
  // Only one sign is taken, so in --7 the scan stops before the second minus; text of only blanks
  // leaves pos at its end and reports no minus.
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(c.negative, skip_space_and_sign(c.text, pos)) << c.text;
    EXPECT_EQ(c.pos, pos) << c.text;
  }
}

// Every line comes out once without its newline; an empty line in the
// middle stays a line, a final newline adds none.
TEST(StationText, TakeLineSplitsLikeAReader) {
  const struct {
    std::string_view text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"\n", {""}},
      {"only", {"only"}},     {"x\r\n", {"x\r"}},
  };
  // Only \n ends a line, so a \r stays in the line before it.
  for (const auto& c : cases) {
    std::string_view text = c.text;
    std::vector<std::string> lines;
    while (!text.empty())
      lines.emplace_back(take_line(text));
    EXPECT_EQ(c.lines, lines) << c.text;
  }
}

}  // namespace
}  // namespace station
