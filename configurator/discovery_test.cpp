/*
 * Exercises the reading of the kernel's input listing. Each test builds a listing text and runs it
 * through discover, discover_devices, ConfigFromDevices or classify_listing. It then checks the
 * partial device record, the finished table with its per-kind station numbers, and the refusal or
 * drop notes. The identity and location tests read input_dev after the last line: no handler line
 * has reset the block, so the fields read so far stay visible. In the expected tables each entry
 * gives kind, station, event number, mouse number, level and path.
 */
#include <gtest/gtest.h>

#include <climits>

#include "discovery_test_support.h"

namespace station {
namespace {

// Bus goes through the decimal scan and the other three fields through scan_hex, each after
// optional white space; the first label or value that fails ends the line and leaves the later
// fields at zero.
TEST(IdentityLine, ReadsBusAsDecimalAndTheRestAsHex) {
  struct Case {
    const char* line;
    int bus;
    std::uint32_t vendor, product, version;
  };
  // Traced cases: "Bus=001e" reads bus 1 and stops at 'e', where "Vendor=" cannot match, so all
  // three hex fields stay 0. "product=" fails on its case, so only the vendor is kept. "0x1A"
  // reads as 0x1a through the optional prefix. A bus past the int range saturates to INT_MAX, and
  // the vendor is still read after it.
  const Case cases[] = {
      {"I: Bus=0003 Vendor=413c Product=2107 Version=0111\n", 3, 0x413c, 0x2107,
       0x111},
      {"I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n", 11, 1, 1, 0xab41},
      {"I: Bus=001e Vendor=1234 Product=5678 Version=0001\n", 1, 0, 0, 0},
      {"I:Bus=3   Vendor=0x1A\tProduct=2", 3, 0x1a, 2, 0},
      {"I: Bus=0003 Vendor=zz Product=1 Version=1\n", 3, 0, 0, 0},
      {"I: Bus=0003 Vendor=1 product=2 Version=3\n", 3, 1, 0, 0},
      {"I: Bus=-2 Vendor=1\n", -2, 1, 0, 0},
      {"I: Bus=99999999999 Vendor=1\n", INT_MAX, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const discovery d = discover(c.line);
    EXPECT_EQ(c.bus, d.state->input_dev.bus);
    EXPECT_EQ(c.vendor, d.state->input_dev.vendor);
    EXPECT_EQ(c.product, d.state->input_dev.product);
    EXPECT_EQ(c.version, d.state->input_dev.version);
  }
}

// A device's name reaches the listing as the device gives it: "Gadget\nIX"
// makes a line beginning with "I" that no scan can read. That line begins a
// block whose device is refused; the devices around it keep their numbers.
TEST(IdentityLine, AnUnreadableOneRefusesOnlyTheDeviceOfItsBlock) {
  // The block after each bad line; with no readable identity line ahead of it, its keyboard is the
  // one refused.
  const std::string refused_block =
      "P: Phys=usb-a-3/input0\nH: Handlers=kbd event3 \n\n";
  const std::string note =
      "Refused input device Phys=usb-a-3/input0: its identity line cannot be "
      "read\n";
  // Each of these begins with 'I' yet fails read_identity_line: a wrong label, no digit after
  // "Bus=" (empty, blank or a lone sign), or no "Bus=" at all.
  const char* const bad_lines[] = {
      "I: Bux=0003\n", "I: Bus=x\n", "I\n",        "Ix Bus=3\n",
      "I: Bus=\n",     "I: Bus= \n", "I: Bus=-\n", "IX\"\n",
  };
  for (const char* bad : bad_lines) {
    SCOPED_TRACE(bad);
    const discovery d =
        discover(block("usb-a-1/input0", "kbd event1") + bad + refused_block +
                 block("usb-a-2/input0", "kbd event2"));
    // The refused device takes no station number, so usb-a-2 gets keyboard station 1 right after
    // usb-a-1's 0, and the note is the only trace of event3.
    expect_table(*d.state, {{1, 0, 1, 0, 0, "usb-a-1/input0"},
                            {1, 1, 2, 0, 0, "usb-a-2/input0"}});
    EXPECT_EQ(note, d.notes);
  }
  // The gadget's own block, its name split by a line break: the line after
  // the break begins the block the gadget's handlers end.
  const discovery gadget = discover(
      "I: Bus=0003 Vendor=1234 Product=5678 Version=0001\n"
      "N: Name=\"Gadget\nIX\"\n" +
      refused_block + block("usb-a-2/input0", "kbd event2"));
  // usb-a-2 becomes keyboard station 0, since the gadget's keyboard ahead of it was refused.
  expect_table(*gadget.state, {{1, 0, 2, 0, 0, "usb-a-2/input0"}});
  EXPECT_EQ(note, gadget.notes);
  // A readable identity line after the bad one begins a new block as usual.
  const discovery next =
      discover("IX\nI: Bus=0003 Vendor=1234 Product=5678 Version=0001\n" +
               refused_block);
  // read_candidates assigns unreadable_identity on every 'I' line, so the readable line clears the
  // flag that "IX" set; the device is taken and no note is written.
  expect_table(*next.state, {{1, 0, 3, 0, 0, "usb-a-3/input0"}});
  EXPECT_EQ("", next.notes);
}

TEST(LocationLine, SetsPathLevelAndInterface) {
  struct Case {
    std::string line;
    std::string phys;
    int level, interface;
  };
  // 61 + 2 + 6 = 69 characters; only the first 63 are stored, which cuts the path after ".4": one
  // dot counted and interface 4, while the dots and the 9 past the cut are ignored.
  const std::string long_value =
      std::string(61, 'u') + ".4" + ".....9";  // 69 characters
  // Dots are counted from the second character on, so ".a.b" gives level 1. The interface is the
  // last stored character when it is a digit, else 0 ("inputA"). A line of 8 characters or fewer
  // ("P: Ph", or "P: Phys=" without its newline) stores an empty path. A NUL byte ends the stored
  // value at "usb".
  const Case cases[] = {
      {"P: Phys=usb-0000:00:1d.0-1.2/input1\n", "usb-0000:00:1d.0-1.2/input1",
       2, 1},
      {"P: Phys=isa0060/serio0/input0\n", "isa0060/serio0/input0", 0, 0},
      {"P: Phys=usb-0000:00:1d.0-1/inputA\n", "usb-0000:00:1d.0-1/inputA", 1,
       0},
      {"P: Phys=\n", "", 0, 0},
      {"P: Ph\n", "", 0, 0},
      {"P: Phys=.a.b\n", ".a.b", 1, 0},
      {"P: Phys=usb-x/input3", "usb-x/input3", 0, 3},
      {"P: Phys=" + long_value + "\n", long_value.substr(0, 63), 1, 4},
      {std::string("P: Phys=usb\0.1.2\n", 17), "usb", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const discovery d = discover(c.line);
    EXPECT_EQ(c.phys, path_text(d.state->input_dev.phys));
    EXPECT_EQ(c.level, d.state->input_dev.level);
    EXPECT_EQ(c.interface, d.state->input_dev.interface);
  }
}

TEST(LocationLine, LevelGrowsUntilTheNextIdentityLine) {
  // The first value counts one dot and the second adds its own to make 2, while the stored path is
  // replaced by the later value.
  const discovery grown = discover("P: Phys=usb-a.b/x\nP: Phys=u.c\n");
  EXPECT_EQ(2, grown.state->input_dev.level);
  EXPECT_EQ("u.c", path_text(grown.state->input_dev.phys));

  // The identity line sets the level back to 0 after the location line had raised it to 1.
  const discovery reset = discover("P: Phys=usb-a.b/x\nI: Bus=0003 Vendor=1\n");
  EXPECT_EQ(0, reset.state->input_dev.level);
}

TEST(Discovery, NumbersEachKindInListingOrder) {
  // The trailing name, sysfs, uniq, capability and blank lines follow the last handler line and
  // add no device.
  const std::string listing =
      block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
      block("PNP0C0C/button/input0", "kbd event0",
            "Bus=0019 Vendor=0000 Product=0001 Version=0000") +
      block("isa0060/serio0/input0", "sysrq kbd leds event1",
            "Bus=0011 Vendor=0001 Product=0001 Version=ab41") +
      block("usb-0000:00:1d.0-1.2/input0", "mouse0 event3") +
      block("usb-0000:00:1d.1-1/input0", "mouse1 event9",
            "Bus=0003 Vendor=0596 Product=0001 Version=0210") +
      "N: Name=\"lines that change nothing\"\nS: Sysfs=/x\nU: Uniq=\n"
      "B: EV=3\n\n\n";
  const discovery d = discover(listing);
  // Each kind has its own counter: the two keyboards take 0 and 1, the mouse 0, and the kind-5
  // device 0; the PNP0C0C block gets no entry. Bus is read as decimal, so "0011" is stored as 11.
  expect_table(*d.state, {
                             {1, 0, 2, 0, 2, "usb-0000:00:1d.0-1.1/input0"},
                             {1, 1, 1, 0, 0, "isa0060/serio0/input0"},
                             {2, 0, 3, 0, 2, "usb-0000:00:1d.0-1.2/input0"},
                             {5, 0, 9, 1, 1, "usb-0000:00:1d.1-1/input0"},
                         });
  EXPECT_EQ(3, d.state->usb_input[0].bus);
  EXPECT_EQ(11, d.state->usb_input[1].bus);
  // append_device raises kbdNum and total_kbd together, so both end at 2 here.
  EXPECT_EQ(2, d.state->kbdNum);
  EXPECT_EQ(2, d.state->total_kbd);
  EXPECT_EQ(1, d.state->mouseNum);
  EXPECT_EQ(1, d.state->total_mse);
  EXPECT_EQ(1, d.state->tchNum);
  EXPECT_EQ(0, d.state->barNum + d.state->magNum);
  EXPECT_EQ("", d.notes);
}

TEST(Discovery, ClassifiesASampleMachine) {
  const std::string listing = testing::read_test_data("three_stations.devices");
  // The same machine as sysfs shows it: every node belongs to its block.
  const sysfs_input_view sysfs = sysfs_of({
      {"event0", "PNP0C0C/button/input0"},
      {"event1", "isa0060/serio0/input0"},
      {"event2", "usb-0000:00:1d.0-1.1/input0"},
      {"event3", "usb-0000:00:1d.0-1.2/input0"},
      {"mouse0", "usb-0000:00:1d.0-1.2/input0"},
      {"event4", "usb-0000:00:1d.0-2.1/input0"},
      {"event5", "usb-0000:00:1d.0-2.2/input0"},
      {"mouse1", "usb-0000:00:1d.0-2.2/input0"},
      {"event6", "usb-0000:00:1d.0-2.3/input0"},
      {"event7", "usb-0000:00:1d.0-3.1/input0"},
      {"event8", "usb-0000:00:1d.0-3.1/input1"},
      {"mouse2", "usb-0000:00:1d.0-3.1/input1"},
      {"event9", "usb-0000:00:1d.1-1/input0"},
      {"mouse3", "usb-0000:00:1d.1-1/input0"},
      {"event10", "usb-0000:00:1d.1-2/input0"},
      {"event11", "usb-0000:00:1d.0-1.3/input0"},
      {"event12", "isa0061/input0"},
  });
  // The same listing is classified twice, once with an absent sysfs view and once with a view
  // where every node belongs to its own block; both must give the same table and no notes.
  for (const sysfs_input_view& view : {sysfs_input_view{}, sysfs}) {
    SCOPED_TRACE(view.present ? "checked against sysfs" : "without sysfs");
    configurator_state state;
    parse_inputtable(testing::read_test_data("override.table"),
                     state.usbtable_head);
    parse_inputtable(testing::read_test_data("blacklist.table"),
                     state.blacklist_head);
    std::string notes;
    discover_devices(state, listing, view, notes);
    // Pairing runs after discovery, as in ConfigFromDevices. The receiver's mouse at
    // 1d.0-3.1/input1 therefore carries keyboard station 3 from its own device, while the other
    // mice keep their own numbers.
    pair_mice(state);
    EXPECT_EQ("", notes);
    // The receiver's mouse follows its keyboard to station 3; the stock
    // room keyboard is blacklisted, the speaker and button are dropped.
    expect_table(state, {
                            {1, 0, 1, 0, 0, "isa0060/serio0/input0"},
                            {1, 1, 2, 0, 2, "usb-0000:00:1d.0-1.1/input0"},
                            {2, 0, 3, 0, 2, "usb-0000:00:1d.0-1.2/input0"},
                            {1, 2, 4, 0, 2, "usb-0000:00:1d.0-2.1/input0"},
                            {2, 1, 5, 1, 2, "usb-0000:00:1d.0-2.2/input0"},
                            {3, 0, 6, 0, 2, "usb-0000:00:1d.0-2.3/input0"},
                            {1, 3, 7, 0, 2, "usb-0000:00:1d.0-3.1/input0"},
                            {2, 3, 8, 2, 2, "usb-0000:00:1d.0-3.1/input1"},
                            {5, 0, 9, 3, 1, "usb-0000:00:1d.1-1/input0"},
                            {4, 0, 11, 0, 2, "usb-0000:00:1d.0-1.3/input0"},
                        });
    EXPECT_EQ(4, state.total_kbd);
    EXPECT_EQ(3, state.total_mse);
  }
}

// One device block with the capability lines the kernel lists after the
// handlers, `caps` (each ending in a newline), and a name line of `name`.
std::string block_with_caps(std::string_view phys, std::string_view handlers,
                            std::string_view caps,
                            std::string_view name = "Some Device",
                            std::string_view ids = k_usb_ids) {
  return "I: " + std::string(ids) + "\nN: Name=\"" + std::string(name) +
         "\"\nP: Phys=" + std::string(phys) +
         "\nS: Sysfs=/devices/pci0000:00/input/input1\nU: Uniq=\n"
         "H: Handlers=" +
         std::string(handlers) + " \n" + std::string(caps) + "\n";
}

// A keyboard has keys: a device whose EV line after its handlers holds no
// key events is no keyboard, whatever its handlers say. Without a readable
// EV line there, the handlers decide as before.
TEST(Discovery, AKeyboardNeedsKeyEvents) {
  // The speaker's EV value 0x40001 has bit 1 clear, so it lists no key events and its kbd handler
  // makes no keyboard; 0x120013 has that bit set.
  constexpr char k_speaker_ids[] =
      "Bus=0010 Vendor=001f Product=0001 Version=0100";
  constexpr char k_speaker_caps[] = "B: PROP=0\nB: EV=40001\nB: SND=6\n";
  constexpr char k_keyboard_caps[] =
      "B: PROP=0\nB: EV=120013\nB: KEY=1000000000007 ff9f207ac14057ff "
      "febeffdfffefffff fffffffffffffffe\nB: MSC=10\nB: LED=7\n";
  struct Case {
    const char* what;
    std::string listing;
    std::vector<expected_entry> table;
  };
  // More traced values: "1f" and "3" have bit 1 set, so keys are present. "5" has it clear, so
  // "kbd mouse1" yields only a mouse slot and the device becomes mouse 1. "4000x" cannot be read
  // and leaves the decision to the handlers. Empty caps leave the keys unlisted, because
  // key_events_after stops at the next block's identity line.
  const Case cases[] = {
      {"the PC speaker is dropped",
       block_with_caps("isa0061/input0", "kbd event9", k_speaker_caps,
                       "PC Speaker", k_speaker_ids),
       {}},
      {"a full keyboard",
       block_with_caps("usb-a-1/input0", "sysrq kbd leds event2",
                       k_keyboard_caps),
       {{1, 0, 2, 0, 0, "usb-a-1/input0"}}},
      {"no EV line",
       block_with_caps("usb-a-1/input0", "kbd event3", "B: PROP=0\n"),
       {{1, 0, 3, 0, 0, "usb-a-1/input0"}}},
      {"keys among other events",
       block_with_caps("usb-a-1/input0", "kbd event3", "B: EV=1f\n"),
       {{1, 0, 3, 0, 0, "usb-a-1/input0"}}},
      {"a mouse",
       block_with_caps("usb-a-1/input0", "mouse0 event4",
                       "B: EV=17\nB: REL=903\n"),
       {{2, 0, 4, 0, 0, "usb-a-1/input0"}}},
      {"keyboard and mouse handlers, no keys: a mouse",
       block_with_caps("usb-a-1/input0", "kbd mouse1 event5", "B: EV=5\n"),
       {{2, 0, 5, 1, 0, "usb-a-1/input0"}}},
      {"an EV line that cannot be read says nothing",
       block_with_caps("usb-a-1/input0", "kbd event3", "B: EV=4000x\n"),
       {{1, 0, 3, 0, 0, "usb-a-1/input0"}}},
      {"the last EV line counts",
       block_with_caps("usb-a-1/input0", "kbd event3",
                       "B: EV=40001\nB: EV=3\n"),
       {{1, 0, 3, 0, 0, "usb-a-1/input0"}}},
      // A device's name is printed before its handlers: the lines it forges
      // there do not count, for it or against it.
      {"a name cannot take the keys away",
       block_with_caps("usb-a-1/input0", "kbd event3", k_keyboard_caps,
                       "Gadget\nB: EV=40001\n"),
       {{1, 0, 3, 0, 0, "usb-a-1/input0"}}},
      {"a name cannot give keys",
       block_with_caps("isa0061/input0", "kbd event9", k_speaker_caps,
                       "Gadget\nB: EV=3\n", k_speaker_ids),
       {}},
      // Each device's EV line stays with it.
      {"the speaker first, then the keyboards",
       block_with_caps("isa0061/input0", "kbd event9", k_speaker_caps,
                       "PC Speaker", k_speaker_ids) +
           block_with_caps("usb-a-1/input0", "kbd event2", k_keyboard_caps) +
           block_with_caps("usb-a-2/input0", "kbd event3", ""),
       {{1, 0, 2, 0, 0, "usb-a-1/input0"}, {1, 1, 3, 0, 0, "usb-a-2/input0"}}},
      {"the keyboard first, then the speaker",
       block_with_caps("usb-a-1/input0", "kbd event2", "") +
           block_with_caps("isa0061/input0", "kbd event9", k_speaker_caps,
                           "PC Speaker", k_speaker_ids),
       {{1, 0, 2, 0, 0, "usb-a-1/input0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const discovery d = discover(c.listing);
    expect_table(*d.state, c.table);
    EXPECT_EQ("", d.notes);
  }
}

TEST(Discovery, TakesSixtyFourDevicesAndNamesTheRest) {
  std::string listing;
  // 66 keyboards on distinct paths: two more than the table's 64 slots.
  for (int i = 0; i < 66; ++i) {
    listing += block("usb-0000:00:1d.0-1." + std::to_string(i) + "/input0",
                     "kbd event" + std::to_string(i));
  }
  const discovery d = discover(listing);
  EXPECT_EQ(64, d.state->deviceNum);
  EXPECT_EQ(64, d.state->kbdNum);
  EXPECT_EQ(64, d.state->total_kbd);
  // The 64th keyboard takes station 63. The 65th and 66th are never appended, so kbdNum and
  // total_kbd stop at 64, and each of the two gets a "Dropped" note with its path.
  EXPECT_EQ(63, d.state->usb_input[63].screen);
  EXPECT_EQ(
      "Dropped input device Phys=usb-0000:00:1d.0-1.64/input0: the device "
      "table holds 64 devices\n"
      "Dropped input device Phys=usb-0000:00:1d.0-1.65/input0: the device "
      "table holds 64 devices\n",
      d.notes);
}

TEST(Discovery, SurvivesEveryPrefixOfAListing) {
  using namespace std::string_literals;
  std::string listing = testing::read_test_data("three_stations.devices");
  // A path of 100 characters, past the 63 a path stores, and an event number of 90 digits. The
  // block after it carries NUL bytes in its identity, location and handler lines.
  listing += block(std::string(100, 'u'), "kbd event" + std::string(90, '7'));
  listing +=
      "I: Bus=0003 Vendor=\0\nP: Phys=u\0.x\nH: Handlers=kbd\0 ev\0t1\n"s;
  const sysfs_input_view views[] = {sysfs_of({{"event2", "x"}}), {}};
  // Every prefix length from 0 to the full size is read, so the listing is cut inside every line
  // and value. Each prefix runs under a view in which event2 belongs to path "x" and under an
  // absent view.
  for (std::size_t n = 0; n <= listing.size(); ++n) {
    for (const sysfs_input_view& view : views) {
      configurator_state state;
      std::string notes;
      discover_devices(state, std::string_view(listing.data(), n), view, notes);
      pair_mice(state);
      // The only checks are that the table never passes 64 entries and that no NUL byte reaches
      // the notes, which go to standard error.
      ASSERT_LE(state.deviceNum, k_max_devices);
      ASSERT_EQ(std::string::npos, notes.find('\0'));
    }
  }
}

TEST_F(DiscoveryFiles, RefusesTheDeviceOfAnUnreadableIdentityLine) {
  // The second block's identity line "Bus=zz" has no digit, so its keyboard is refused;
  // set_device_listing supplies the listing that ConfigFromDevices reads.
  testing::set_device_listing(block("usb-a-1/input0", "kbd event1") +
                              "I: Bus=zz\nP: Phys=usb-a-2/input0\n"
                              "H: Handlers=kbd event2 \n");
  configurator_state state;
  // Both tables get a line, so their emptiness afterwards shows that free_inputtables ran.
  parse_inputtable("1 2 3\n", state.usbtable_head);
  parse_inputtable("1 2 3\n", state.blacklist_head);
  ::testing::internal::CaptureStderr();
  // ConfigFromDevices returns 1 once the listing is read, and it writes the refusal note to
  // standard error only after discovery and mouse pairing.
  EXPECT_EQ(1, ConfigFromDevices(state));
  EXPECT_EQ(
      "Refused input device Phys=usb-a-2/input0: its identity line cannot be "
      "read\n",
      ::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(state.usbtable_head.empty());
  EXPECT_TRUE(state.blacklist_head.empty());
  expect_table(state, {{1, 0, 1, 0, 0, "usb-a-1/input0"}});
}

// What stationctl shows of the kernel's listing is the run's own discovery
// with the same vendor tables, before the mice are paired; a table that is
// not there takes nothing away. The test root's sysfs lists no input
// device, so the listing is taken as it stands.
TEST_F(DiscoveryFiles, ClassifyListingIsTheRunsDiscovery) {
  const std::string listing = testing::read_test_data("three_stations.devices");
  struct Case {
    const char* name;
    std::optional<std::string> overrides, blacklist;
  };
  const Case cases[] = {
      {"both tables", testing::read_test_data("override.table"),
       testing::read_test_data("blacklist.table")},
      {"no tables", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected side repeats the run's discovery by hand with an absent sysfs view, matching
    // the test root, whose sysfs lists no input device.
    configurator_state state;
    if (c.overrides)
      parse_inputtable(*c.overrides, state.usbtable_head);
    if (c.blacklist)
      parse_inputtable(*c.blacklist, state.blacklist_head);
    std::string notes;
    discover_devices(state, listing, sysfs_input_view{}, notes);
    const listed_devices listed =
        classify_listing(listing, c.overrides, c.blacklist);
    // Notes and formatted tables must match exactly; in the no-tables case classify_listing parses
    // nothing, as a run does whose tables are absent.
    EXPECT_EQ(notes, listed.notes);
    EXPECT_EQ(format_usbinput(state.devices()),
              format_usbinput(listed.devices));
  }
}

}  // namespace
}  // namespace station
