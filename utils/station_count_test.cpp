/*
 * Checks how the station count is read from text, which counts are refused and with what message,
 * and how the seats read the count from the stations file, the last in a private root where that
 * file can be written and removed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <limits>

#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

TEST(StationCount, ReadsOneNumberAtTheStart) {
  struct Case {
    const char* text;
    std::optional<int> count;
  };
  // Space before the number and any text after it are passed over, but text before it is not; a
  // sign is read; 0 and negative counts still parse, since refusing them is
  // station_count_refusal's work; a number too large for an int comes back as INT_MAX.
  const Case cases[] = {
      {"3", 3},
      {"  3\n", 3},
      {"\n\t 12 stations\n", 12},
      {"0\n", 0},
      {"-2\n", -2},
      {"+7x", 7},
      {"99999999999", INT_MAX},
      {"three\n", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"x3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.count, parse_station_count(c.text));
  }
}

TEST(StationCount, RefusesCountsTheTableCannotHold) {
  struct Case {
    int count;
    const char* refusal;  // nullptr: the count is used
  };
  const Case cases[] = {
      {1, nullptr},
      {99, nullptr},
      {0, "/etc/X11/stations gives 0 stations; 1 to 99 are supported"},
      {-2, "/etc/X11/stations gives -2 stations; 1 to 99 are supported"},
      {100, "/etc/X11/stations gives 100 stations; 1 to 99 are supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::optional<std::string> refusal = station_count_refusal(c.count);
    // The streamed *refusal is evaluated only when the expectation fails, that is only when a
    // refusal is present.
    if (c.refusal == nullptr)
      EXPECT_FALSE(refusal) << *refusal;
    else
      EXPECT_EQ(c.refusal, refusal.value_or("(used)"));
  }
}

// The seats read the count as a run of stationinput does: a count the run
// takes is the seats' count too, and no number at all bounds nothing.
using SeatStationCount = testing::PrivateRootTest;

TEST_F(SeatStationCount, ReadsTheCountAsTheRunDoes) {
  constexpr int k_unbounded = std::numeric_limits<int>::max();
  struct Case {
    const char* text;  // nullptr: no file
    int count;
  };
  // Text with no number, an empty file and a missing file all give k_unbounded, the largest int.
  const Case cases[] = {
      {"2\n", 2},         {"  3\n", 3},           {"+4\n", 4},
      {"5 stations\n", 5}, {"stations\n", k_unbounded}, {"", k_unbounded},
      {nullptr, k_unbounded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(no file)" : c.text);
    ::unlink(k_stations_path);
    if (c.text != nullptr)
      testing::write_file(k_stations_path, c.text);
    EXPECT_EQ(c.count, read_seat_station_count());
  }
}

}  // namespace
}  // namespace station
