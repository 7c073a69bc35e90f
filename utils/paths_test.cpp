/*
 * Checks the path helpers directly: how store_path bounds its copy, how path_text reads a field,
 * the prefix comparison in paths_agree, and where find_port_end places the end of a port path.
 */
#include <string>

#include "gtest/gtest.h"
#include "stationutils.h"

namespace station {
namespace {

TEST(StorePath, KeepsAtMost63Characters) {
  struct Case {
    std::size_t length;
    std::size_t stored;
  };
  // The cap is 63 characters; a longer text keeps its first 63, and the NUL goes in the last byte.
  const Case cases[] = {{0, 0},   {1, 1},   {62, 62},
                        {63, 63}, {64, 63}, {200, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i)
      text += static_cast<char>('a' + i % 26);
    char path[k_path_size];
    // Filling with 'X' first proves that store_path writes the NUL itself, rather than relying on
    // one left from before.
    std::fill(std::begin(path), std::end(path), 'X');
    EXPECT_EQ(c.stored, store_path(path, text));
    EXPECT_EQ(text.substr(0, c.stored), path_text(path));
    EXPECT_EQ('\0', path[c.stored]);
  }
}

TEST(StorePath, TakesAnEmptyViewWithoutAPointer) {
  char path[k_path_size] = "old";
  // A default view has no data pointer; store_path must still write the empty text over "old".
  EXPECT_EQ(0u, store_path(path, std::string_view()));
  EXPECT_EQ("", path_text(path));
}

TEST(PathText, StopsAtNulOrTheFieldsEnd) {
  char path[k_path_size];
  store_path(path, "usb-0000:00:1d.0-1/input0");
  EXPECT_EQ("usb-0000:00:1d.0-1/input0", path_text(path));
  std::fill(std::begin(path), std::end(path), 'q');  // no NUL at all
  // A field without a NUL is read to its full k_path_size bytes, never beyond.
  EXPECT_EQ(std::string(k_path_size, 'q'), path_text(path));
}

TEST(PathsAgree, IsABoundedComparison) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    bool agree;
  };
  // n counts the leading characters compared. Texts shorter than n compare whole, and an n of zero
  // or below always agrees.
  const Case cases[] = {
      {"usb-0000:00:1d.0-1/input0", "usb-0000:00:1d.0-1/input1", 19, true},
      {"usb-0000:00:1d.0-1/input0", "usb-0000:00:1d.0-1/input1", 25, false},
      {"usb-0000:00:1d.0-1", "usb-0000:00:1d.0-1.2", 18, true},
      {"usb-0000:00:1d.0-1", "usb-0000:00:1d.0-1.2", 19, false},
      {"abc", "abc", 100, true},  // both end before n
      {"abc", "xyz", 0, true},
      {"abc", "xyz", -5, true},
      {"", "", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b + " | " + std::to_string(c.n));
    EXPECT_EQ(c.agree, paths_agree(c.a, c.b, c.n));
  }
}

TEST(FindPortEnd, FirstSlashFromIndexTen) {
  struct Case {
    const char* path;
    int end;
  };
  const Case cases[] = {
      {"usb-0000:00:1d.0-1.2/input0", 20},
      {"usb-0000:00:1d.0-1/input0/x", 18},
      {"usb-0000:00:1d.0-1.2", 20},  // no slash: the whole length
      {"a/b/c/d/e/f/g", 11},         // slashes before index 10 are skipped
      {"0123456789/", 10},           // a slash at index 10 counts
      {"a/b", 3},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.end, find_port_end(c.path));
  }
}

}  // namespace
}  // namespace station
