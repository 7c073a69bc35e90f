#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stationutils.h"
#include "table_builders.h"

namespace station {
namespace {

using testing::make_device;
using testing::make_hub;
using testing::make_remembered;
using testing::placements;
using testing::placements_of;

// Two desks: a keyboard and a mouse on each of hubs 2 and 3.
constexpr char k_kbd2[] = "usb-0000:00:05.0-2.1/input0";
constexpr char k_mouse2[] = "usb-0000:00:05.0-2.2/input0";
constexpr char k_kbd3[] = "usb-0000:00:05.0-3.1/input0";
constexpr char k_mouse3[] = "usb-0000:00:05.0-3.2/input0";
constexpr char k_hub2[] = "usb-0000:00:05.0-2.";
constexpr char k_hub3[] = "usb-0000:00:05.0-3.";

usbhub_entry hub_line(int station, const char* path) {
  return make_hub(station, 1, static_cast<int>(std::string(path).size()), path);
}

// What the table looks like after `stationctl assign` of hub 3's keyboard
// to station 1: it took hub 3's line along, and hub 2's keyboard, displaced
// to station 2, is provisional; the mice are as the hubs placed them.
std::vector<usbinput_entry> after_keyboard_swap() {
  return {make_device(k_type_kbd, 2, 0, k_kbd2),
          make_device(k_type_mse, 1, 1, k_mouse2),
          make_device(k_type_kbd, 1, 1, k_kbd3),
          make_device(k_type_mse, 2, 1, k_mouse3)};
}

struct outcome {
  placements table;
  std::vector<std::size_t> released, joined;
  int asked = 0;  // how often the marks were asked for
};

outcome place(std::vector<usbinput_entry>& table, const usbhub_list& lines,
              joined_list& marks,
              hub_joining joining = hub_joining::every_device) {
  outcome out;
  usbhub_list in_force;
  const hub_placement placed = place_by_hubs(
      table, lines, in_force,
      [&]() -> joined_list& {
        ++out.asked;
        return marks;
      },
      joining);
  out.table = placements_of(table);
  out.released = placed.released;
  out.joined = placed.joined;
  return out;
}

// Hub 3 now serves station 1, and hub 2 no station: both mice had their
// station by their hub alone, so both follow it. Hub 3's mouse takes
// station 1 from hub 2's, which takes station 2 in exchange, provisional
// (its hub serves no station now) and still following its hub.
TEST(HubFollowers, ADeskMovesWholeWithItsHub) {
  for (const hub_joining joining :
       {hub_joining::every_device, hub_joining::followers}) {
    SCOPED_TRACE(joining == hub_joining::followers ? "followers" : "every");
    std::vector<usbinput_entry> table = after_keyboard_swap();
    joined_list marks = {make_remembered(k_type_mse, 1, k_mouse2),
                         make_remembered(k_type_mse, 2, k_mouse3)};
    const outcome out = place(table, {hub_line(1, k_hub3)}, marks, joining);
    EXPECT_EQ((placements{{2, 0}, {2, 0}, {1, 1}, {1, 1}}), out.table);
    EXPECT_EQ((std::vector<std::size_t>{1, 3}), out.released);
    EXPECT_EQ((std::vector<std::size_t>{3}), out.joined);
    EXPECT_EQ((joined_list{make_remembered(k_type_mse, 1, k_mouse2),
                           make_remembered(k_type_mse, 1, k_mouse3)}),
              marks);

    // Hub 2's keyboard confirmed on station 2 with its hub: its mouse
    // follows it there, and each desk is whole.
    table[0].configured = 1;
    const outcome again = place(
        table, {hub_line(1, k_hub3), hub_line(2, k_hub2)}, marks, joining);
    EXPECT_EQ((placements{{2, 1}, {2, 1}, {1, 1}, {1, 1}}), again.table);
    EXPECT_EQ((std::vector<std::size_t>{1}), again.joined);
    EXPECT_EQ((joined_list{make_remembered(k_type_mse, 1, k_mouse3),
                           make_remembered(k_type_mse, 2, k_mouse2)}),
              marks);
  }
}

// What keeps a confirmed device where it is, and when the marks are read at
// all (a run reads their file only then).
TEST(HubFollowers, OnlyWhatJoinedByTheHubFollowsIt) {
  struct Case {
    const char* name;
    joined_list marks;
    usbhub_list lines;
    placements expected;
    int asked;
  };
  const joined_list both = {make_remembered(k_type_mse, 1, k_mouse2),
                            make_remembered(k_type_mse, 2, k_mouse3)};
  const Case cases[] = {
      {"a person confirmed both mice: they stay",
       {},
       {hub_line(1, k_hub3)},
       {{2, 0}, {1, 1}, {1, 1}, {2, 1}},
       2},
      {"a mark of another kind at the path is no mark",
       {make_remembered(k_type_tch, 1, k_mouse2),
        make_remembered(k_type_bar, 2, k_mouse3)},
       {hub_line(1, k_hub3)},
       {{2, 0}, {1, 1}, {1, 1}, {2, 1}},
       2},
      {"each hub line serves its mouse's station: nothing is asked",
       both,
       {hub_line(1, k_hub2), hub_line(2, k_hub3)},
       {{2, 0}, {1, 1}, {1, 1}, {2, 1}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<usbinput_entry> table = after_keyboard_swap();
    joined_list marks = c.marks;
    const outcome out = place(table, c.lines, marks);
    EXPECT_EQ(c.expected, out.table);
    EXPECT_TRUE(out.released.empty());
    EXPECT_EQ(c.marks, marks);
    EXPECT_EQ(c.asked, out.asked);
  }
}

// A mouse that follows its hub to a station whose mouse a person confirmed
// stays provisional on its number, following its hub still.
TEST(HubFollowers, AFollowerYieldsToAPersonsConfirmation) {
  std::vector<usbinput_entry> table = after_keyboard_swap();
  table.push_back(make_device(k_type_mse, 0, 1, "usb-0000:00:05.0-1/input0"));
  table[0].screen = 0;  // hub 2's keyboard
  table[4].screen = 2;  // a mouse a person confirmed on station 2
  table[3].screen = 0;  // hub 3's mouse, marked on station 0
  joined_list marks = {make_remembered(k_type_mse, 0, k_mouse3)};
  const outcome out =
      place(table, {hub_line(2, k_hub3)}, marks, hub_joining::followers);
  EXPECT_EQ((placements{{0, 0}, {1, 1}, {1, 1}, {0, 0}, {2, 1}}), out.table);
  EXPECT_EQ((std::vector<std::size_t>{3}), out.released);
  EXPECT_TRUE(out.joined.empty());
  EXPECT_EQ((joined_list{make_remembered(k_type_mse, 0, k_mouse3)}), marks);
}

// A person's change places only the followers; a new device below a hub
// joins at the next run, which places every device.
TEST(HubFollowers, APersonsChangePlacesOnlyTheFollowers) {
  std::vector<usbinput_entry> table = {make_device(k_type_kbd, 1, 1, k_kbd3),
                                       make_device(k_type_mse, 0, 0, k_mouse3)};
  joined_list marks;
  EXPECT_EQ(
      (placements{{1, 1}, {0, 0}}),
      place(table, {hub_line(1, k_hub3)}, marks, hub_joining::followers).table);
  EXPECT_TRUE(marks.empty());
  EXPECT_EQ((placements{{1, 1}, {1, 1}}),
            place(table, {hub_line(1, k_hub3)}, marks).table);
  EXPECT_EQ((joined_list{make_remembered(k_type_mse, 1, k_mouse3)}), marks);
}

TEST(JoinedFile, ReadsBackWhatItWrites) {
  const joined_list list = {make_remembered(k_type_mse, 2, k_mouse2),
                            make_remembered(k_type_tch, 10, k_mouse3)};
  const std::string text = format_joined(list);
  EXPECT_EQ(
      "# Input devices that joined their station by its hub: kind, station, "
      "USB path.\n"
      "mse 2 usb-0000:00:05.0-2.2/input0\n"
      "tch 10 usb-0000:00:05.0-3.2/input0\n",
      text);
  EXPECT_EQ(list, parse_joined(text));
  EXPECT_EQ("", format_joined({}));
}

}  // namespace
}  // namespace station
