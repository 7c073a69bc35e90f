/*
 * Case tables for the table rules and the usbinput line helpers they rest on: which stored value
 * counts as confirmed, what makes two entries one device, which device find_confirmed picks, the
 * three ways of taking a station, and which devices count_confirmed counts. make_device takes a
 * kind, a station, a stored state and, where given, a path; placements_of lists each entry's
 * station and stored state.
 */
#include "table_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "table_builders.h"

namespace station {
namespace {

using testing::make_device;
using testing::placements;
using testing::placements_of;

// The two paths differ in a single character.
constexpr char k_path_a[] = "usb-0000:00:1d.0-1.2/input0";
constexpr char k_path_b[] = "usb-0000:00:1d.0-1.3/input0";

TEST(Confirmed, OnlyOneIsConfirmedAndTheValueIsKept) {
  struct Case {
    const char* line;
    bool confirmed;
  };
  // Only the second stored value counts as confirmed, and every line formats back byte for byte,
  // so a value that is not confirmed is kept rather than rewritten.
  const Case cases[] = {
      {"D000(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=01 "
       "Path=usb-0000:00:1d.0-1/input0",
       false},
      {"D100(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=01 "
       "Path=usb-0000:00:1d.0-1/input0",
       true},
      {"D200(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=01 "
       "Path=usb-0000:00:1d.0-1/input0",
       false},
      {"D900(mse): Bus=03 Dev#=002 Srn#=01 Prot=02 Mouse=00 Lev=01 "
       "Path=usb-0000:00:1d.0-1/input0",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<usbinput_entry> entry = parse_usbinput_line(c.line);
    ASSERT_TRUE(entry);
    EXPECT_EQ(c.confirmed, is_confirmed(*entry));
    EXPECT_EQ(std::string(c.line) + "\n", format_usbinput_line(*entry, 0));
  }
}

TEST(SameDevice, SameKindAtTheIdenticalPath) {
  remembered_entry remembered;
  remembered.type = k_type_mse;
  remembered.screen = 4;
  store_path(remembered.path, k_path_a);
  struct Case {
    const char* name;
    usbinput_entry other;
    bool same;
  };
  // Kind and whole path decide; station and stored state do not, and a path that is a prefix of
  // the other, or extends it by one character, is another device.
  const Case cases[] = {
      {"same kind and path, other station and state",
       make_device(k_type_mse, 1, 1, k_path_a), true},
      {"other kind at the path", make_device(k_type_kbd, 4, 0, k_path_a),
       false},
      {"other path", make_device(k_type_mse, 4, 0, k_path_b), false},
      {"path one character shorter",
       make_device(k_type_mse, 4, 0, "usb-0000:00:1d.0-1.2/input"), false},
      {"path one character longer",
       make_device(k_type_mse, 4, 0, "usb-0000:00:1d.0-1.2/input00"), false},
  };
  const usbinput_entry device = make_device(k_type_mse, 0, 0, k_path_a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked both ways round and from a remembered entry with its own station, so neither side's
    // other fields matter.
    EXPECT_EQ(c.same, is_same_device(device, c.other));
    EXPECT_EQ(c.same, is_same_device(c.other, device));
    EXPECT_EQ(c.same, is_same_device(remembered, c.other));
  }
}

TEST(FindConfirmed, FirstConfirmedDeviceOfTheKindOnTheStation) {
  const std::vector<usbinput_entry> table = {
      make_device(k_type_mse, 2, 0, k_path_a),
      make_device(k_type_mse, 2, 2, k_path_b),
      make_device(k_type_kbd, 2, 1, k_path_a),
      make_device(k_type_mse, 3, 1, k_path_a),
      make_device(k_type_mse, 2, 1, k_path_b),
      make_device(k_type_mse, 2, 1, k_path_a),
  };
  struct Case {
    int type, station;
    std::optional<std::size_t> found;
  };
  // For a mouse on 2, #0 stores 0 and #1 stores 2, so #4 is the first confirmed one and #5 after
  // it is not returned; no keyboard is on 3, and no k_type_bar entry is in the table.
  const Case cases[] = {
      {k_type_mse, 2, 4},
      {k_type_kbd, 2, 2},
      {k_type_mse, 3, 3},
      {k_type_kbd, 3, std::nullopt},
      {k_type_bar, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " on " << c.station);
    EXPECT_EQ(c.found, find_confirmed(table, c.type, c.station));
  }
}

// Every exchange on one table: mouse #0 (provisional on 0) takes station 2.
// The first other mouse on 2 is #2 (stored 2: provisional); a keyboard on 2
// and a later mouse on 2 are never touched.
TEST(Exchange, EachWayOfTakingAStation) {
  using exchange = std::optional<std::size_t> (*)(std::span<usbinput_entry>,
                                                  std::size_t, int);
  const std::vector<usbinput_entry> start = {
      make_device(k_type_mse, 0, 0, k_path_a),
      make_device(k_type_kbd, 2, 1, k_path_a),
      make_device(k_type_mse, 2, 2, k_path_b),
      make_device(k_type_mse, 2, 1, k_path_b),
      make_device(k_type_mse, 5, 1, k_path_b),
  };
  struct Case {
    const char* name;
    exchange how;
    std::size_t self;
    int station;
    std::optional<std::size_t> holder;
    placements after;
  };
  // Traced for #0 taking 2: exchange_station only swaps stations, so #2 moves to 0 still storing
  // 2; exchange_station_and_confirmation gives #2 the mover's 0; assign_station also zeroes #2 and
  // confirms #0. The confirmed mover #4 taking 0 hands its 1 to #0, and a device already on its
  // station returns no holder and changes only under assign_station.
  const Case cases[] = {
      {"exchange_station",
       exchange_station,
       0,
       2,
       2,
       {{2, 0}, {2, 1}, {0, 2}, {2, 1}, {5, 1}}},
      {"exchange_station_and_confirmation",
       exchange_station_and_confirmation,
       0,
       2,
       2,
       {{2, 0}, {2, 1}, {0, 0}, {2, 1}, {5, 1}}},
      {"assign_station",
       assign_station,
       0,
       2,
       2,
       {{2, 1}, {2, 1}, {0, 0}, {2, 1}, {5, 1}}},
      {"exchange_station: nobody holds the station",
       exchange_station,
       0,
       7,
       std::nullopt,
       {{7, 0}, {2, 1}, {2, 2}, {2, 1}, {5, 1}}},
      {"exchange_station_and_confirmation: confirmed mover",
       exchange_station_and_confirmation,
       4,
       0,
       0,
       {{5, 1}, {2, 1}, {2, 2}, {2, 1}, {0, 1}}},
      {"assign_station: nobody holds the station",
       assign_station,
       0,
       7,
       std::nullopt,
       {{7, 1}, {2, 1}, {2, 2}, {2, 1}, {5, 1}}},
      {"exchange_station: already there",
       exchange_station,
       2,
       2,
       std::nullopt,
       {{0, 0}, {2, 1}, {2, 2}, {2, 1}, {5, 1}}},
      {"exchange_station_and_confirmation: already there",
       exchange_station_and_confirmation,
       2,
       2,
       std::nullopt,
       {{0, 0}, {2, 1}, {2, 2}, {2, 1}, {5, 1}}},
      {"assign_station: already there, now confirmed",
       assign_station,
       2,
       2,
       std::nullopt,
       {{0, 0}, {2, 1}, {2, 1}, {2, 1}, {5, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy of start, so the exchanges do not build on one another.
    std::vector<usbinput_entry> table = start;
    EXPECT_EQ(c.holder, c.how(table, c.self, c.station));
    EXPECT_EQ(c.after, placements_of(table));
  }
}

TEST(CountConfirmed, OnlyConfirmedKeyboardsAndMice) {
  struct Case {
    const char* name;
    std::vector<usbinput_entry> table;
    int kbd, mse;
  };
  // The stored states 1, 0, 2 give one keyboard and 1, 9, 1 give two mice; confirmed entries of
  // any other kind, even an unknown kind 66, count for neither.
  const Case cases[] = {
      {"empty", {}, 0, 0},
      {"each stored state",
       {make_device(k_type_kbd, 0, 1), make_device(k_type_kbd, 1, 0),
        make_device(k_type_kbd, 2, 2), make_device(k_type_mse, 0, 1),
        make_device(k_type_mse, 1, 9), make_device(k_type_mse, 2, 1)},
       1,
       2},
      {"other kinds are not counted",
       {make_device(k_type_bar, 0, 1), make_device(k_type_mag, 0, 1),
        make_device(k_type_tch, 0, 1), make_device(66, 0, 1)},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const assigned_counts counts = count_confirmed(c.table);
    EXPECT_EQ(c.kbd, counts.kbd);
    EXPECT_EQ(c.mse, counts.mse);
  }
}

}  // namespace
}  // namespace station
