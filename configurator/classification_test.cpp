/*
 * Tests of device classification and of reading the vendor tables. scan_hex and
 * parse_inputtable_line are tried on single strings, parse_inputtable and load_inputtable on whole
 * texts and files, and parse_key_events on EV lines. get_devtype runs on handler lines built by
 * handler_line for a device set up by usb_device. Most tests are case tables run under
 * SCOPED_TRACE, each checking the type and the mouse and event numbers left in state.input_dev.
 */
#include <gtest/gtest.h>

#include <climits>

#include "configurator.h"
#include "private_root.h"

namespace station {
namespace {

// The prefix is the twelve characters the handler scan passes over; the blank and newline after
// the names end the last one.
std::string handler_line(std::string_view names) {
  return "H: Handlers=" + std::string(names) + " \n";
}

// A USB device of vendor 1234, product 5678 at interface `interface`.
configurator_state usb_device(int interface) {
  configurator_state state;
  state.input_dev.vendor = 0x1234;
  state.input_dev.product = 0x5678;
  state.input_dev.interface = interface;
  // The location starts with "usb-", so the location rule keeps whatever type the handlers give.
  store_path(state.input_dev.phys,
             "usb-0000:00:1d.0-1.2/input" + std::to_string(interface));
  return state;
}

TEST(HexNumber, ReadsAsHexConversionDoes) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
    std::size_t end;
  };
  // "-1" reads as 1 and is negated modulo 2^32 to 0xffffffff. "100000000" overflows 32 bits and
  // saturates to the same value. "0x" alone is a zero ending after the prefix, and in "0xg" the g
  // is not taken. A sign or blanks with no digit yield nothing.
  const Case cases[] = {
      {"1a2c", 0x1a2c, 4},
      {"  0E24 x", 0x0e24, 6},
      {"0x0801", 0x0801, 6},
      {"0X0801", 0x0801, 6},
      {"\t+ff", 0xff, 4},
      {"-1", 0xffffffffu, 2},
      {"ffffffff", 0xffffffffu, 8},
      {"100000000", 0xffffffffu, 9},
      {"0x", 0, 2},
      {"0xg", 0, 2},
      {"g1", std::nullopt, 0},
      {"-", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"   ", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<scanned_hex> hex = scan_hex(c.text);
    ASSERT_EQ(c.value.has_value(), hex.has_value());
    if (hex) {
      EXPECT_EQ(*c.value, hex->value);
      EXPECT_EQ(c.end, hex->end);
    }
  }
}

TEST(InputtableLine, TakesThreeNumbersOrSkipsTheLine) {
  struct Case {
    const char* line;
    std::optional<inputtable_entry> entry;
  };
  const Case cases[] = {
      {"05e0 1200 3", inputtable_entry{0x05e0, 0x1200, 3}},
      {"0x0801 0X0002 4", inputtable_entry{0x0801, 0x0002, 4}},
      {"\t1A2C   0e24\t42 and a comment", inputtable_entry{0x1a2c, 0x0e24, 66}},
      {"1 2 3 4", inputtable_entry{1, 2, 3}},
      {"1 2 ffffffff", inputtable_entry{1, 2, -1}},
      {"# 05e0 1200 3", std::nullopt},
      {"  # indented comment", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"vendor product type", std::nullopt},
      {"05e0", std::nullopt},
      {"05e0 1200", std::nullopt},
      {"05e0 1200 x3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<inputtable_entry> entry = parse_inputtable_line(c.line);
    ASSERT_EQ(c.entry.has_value(), entry.has_value());
    if (entry) {
      EXPECT_EQ(c.entry->vendor, entry->vendor);
      EXPECT_EQ(c.entry->product, entry->product);
      EXPECT_EQ(c.entry->type, entry->type);
    }
  }
}

TEST(InputtableLine, NulByteEndsTheNumbers) {
  using namespace std::string_view_literals;
  // A NUL right after the vendor is no blank, so the product cannot be read; after all three
  // numbers the rest is never looked at.
  EXPECT_FALSE(parse_inputtable_line("05e0\0 1200 3"sv));
  EXPECT_TRUE(parse_inputtable_line("05e0 1200 3\0junk"sv));
}

TEST(Inputtable, ListsTheLastLineFirst) {
  inputtable_list list;
  list.push_back({9, 9, 9});  // what the list held stays behind
  // Each valid line goes to the front, so 3, 2, 1 come before the 9 already there. The comment,
  // the blank line and "bad" are skipped, and the last line needs no newline.
  parse_inputtable("# header\n1 1 1\n\n2 2 2\nbad\n3 3 3", list);
  std::vector<std::uint32_t> vendors;
  for (const inputtable_entry& entry : list)
    vendors.push_back(entry.vendor);
  EXPECT_EQ((std::vector<std::uint32_t>{3, 2, 1, 9}), vendors);
}

class InputtableFile : public testing::PrivateRootTest {};

TEST_F(InputtableFile, MissingFileLeavesTheListAlone) {
  inputtable_list list{{1, 2, 3}};
  // 1 means the file could not be read, and nothing is added.
  EXPECT_EQ(1, load_inputtable(k_override_table_path, list));
  EXPECT_EQ(1u, list.size());
}

TEST_F(InputtableFile, ReadsTheFileWhole) {
  testing::write_file(k_blacklist_path, "# only comments\n\n   \n");
  inputtable_list list;
  EXPECT_EQ(0, load_inputtable(k_blacklist_path, list));
  EXPECT_TRUE(list.empty());

  testing::write_file(k_override_table_path,
                      testing::read_test_data("override.table"));
  // The list is reused. The comments-only file left it empty, so it now holds just the data file's
  // two entries, the later line at the front.
  EXPECT_EQ(0, load_inputtable(k_override_table_path, list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(0x0801u, list.front().vendor);
  EXPECT_EQ(4, list.front().type);
  EXPECT_EQ(0x05e0u, list.back().vendor);
  EXPECT_EQ(3, list.back().type);
}

TEST(DevType, FollowsTheHandlersAndTheInterface) {
  struct Case {
    const char* names;
    int interface;
    int type, mouse, event;
  };
  // At interface 1, "kbd event5" has the event in slot 1, an empty slot 2 and a keyboard in slot
  // 0, so the current type 0 is kept; "mouse1 event6 kbd" takes the kbd after the event slot. At
  // interface 0 an event slot gives the next slot's type, so "event8" is 0 and "event3 event4" is
  // the event marker 65, with the last event number kept. "kbd\tevent3 mouse1" is two names, since
  // a tab does not end one.
  const Case cases[] = {
      {"kbd event3", 0, 1, 0, 3},
      {"mouse0 event4", 0, 2, 0, 4},
      {"kbd event5", 1, 0, 0, 5},
      {"mouse1 event6", 1, 2, 1, 6},
      {"kbd mouse2 event7", 0, 1, 2, 7},
      {"kbd mouse2 event7", 1, 2, 2, 7},
      {"kbd event5 js0", 1, 0, 0, 5},
      {"mouse1 event6 kbd", 1, 1, 1, 6},
      {"js0 event5", 1, 66, 0, 5},
      {"js0 event9", 0, 66, 0, 9},
      {"event8", 0, 0, 0, 8},
      {"event8 kbd", 0, 1, 0, 8},
      {"event3 event4", 0, 65, 0, 4},
      {"kbd event8", 2, 0, 0, 8},
      {"", 0, 0, 0, 0},
      // Helper handlers take no slot and set no number.
      {"sysrq kbd event0", 0, 1, 0, 0},
      {"sysrq kbd leds event3", 0, 1, 0, 3},
      {"sysrq kbd leds mouse2 event8", 1, 2, 2, 8},
      {"kbd leds rfkill evbug event5", 0, 1, 0, 5},
      {"sysrqx kbd event1", 0, 66, 0, 1},
      // Blanks, names without digits, digits anywhere in a name.
      {"  kbd   event1", 0, 1, 0, 1},
      {"\tmouse event12", 0, 2, 0, 12},
      {"m1x2 e", 0, 2, 12, 0},
      {"kbd\tevent3 mouse1", 1, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names) + " at interface " +
                 std::to_string(c.interface));
    configurator_state state = usb_device(c.interface);
    get_devtype(state, handler_line(c.names));
    EXPECT_EQ(c.type, state.input_dev.type);
    EXPECT_EQ(c.mouse, state.input_dev.mouse);
    EXPECT_EQ(c.event, state.input_dev.event);
  }
}

TEST(DevType, KeepsTheHandlerScanInBounds) {
  struct Case {
    std::string line;
    int interface;
    int type, mouse, event;
  };
  const std::string nine_others = "js0 js1 js2 js3 js4 js5 js6 js7 js8 ";
  // At interface 9 the first case reads the empty eleventh slot and a js slot before it, hence 66.
  // One hundred nines saturate at INT_MAX; in the fourth case the first 63 digits are 62 zeros and
  // 7, so the fives are dropped. Short lines and lines without a newline are read without harm,
  // and "kbd\0" stays one name starting with k, a keyboard.
  const Case cases[] = {
      // The slot after the tenth reads as empty; the eleventh name is
      // ignored, number and all.
      {handler_line(nine_others + "event9 mouse1"), 9, 66, 0, 9},
      {handler_line(nine_others + "kbd mouse1 event7"), 9, 1, 0, 0},
      {handler_line("event" + std::string(100, '9')), 0, 0, 0, INT_MAX},
      {handler_line("kbd event" + std::string(62, '0') + "7" +
                    std::string(37, '5')),
       0, 1, 0, 7},
      {"H: Handl", 0, 0, 0, 0},
      {"H: Handlers=", 0, 0, 0, 0},
      {"H: Handlers=kbd event3", 0, 1, 0, 3},
      {std::string("H: Handlers=kbd\0 event3\n", 24), 0, 1, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    configurator_state state = usb_device(c.interface);
    get_devtype(state, c.line);
    EXPECT_EQ(c.type, state.input_dev.type);
    EXPECT_EQ(c.mouse, state.input_dev.mouse);
    EXPECT_EQ(c.event, state.input_dev.event);
  }
}

TEST(DevType, AppliesVendorRuleThenTablesThenLocation) {
  struct Case {
    const char* what;
    std::uint32_t vendor;
    const char* phys;
    const char* names;
    const char* override_table;
    const char* blacklist;
    int type;
  };
  // The vendor rule sets 5, the override table can replace it, and the blacklist turns a matching
  // type into 66. The location check comes last, so a "PNP" or empty location gives 66 even when
  // overridden, unless the vendor is a touch vendor. The later override line wins because parsing
  // puts it first, and 0x103 keeps its low byte, 3.
  const Case cases[] = {
      {"touch vendor", 0x04e7, "usb-x/input0", "mouse0 event4", "", "", 5},
      {"other touch vendor", 0x0596, "usb-x/input0", "kbd event4", "", "", 5},
      {"override after vendor rule", 0x04e7, "usb-x/input0", "mouse0 event4",
       "4e7 5678 2\n", "", 2},
      {"override of another product", 0x04e7, "usb-x/input0", "mouse0 event4",
       "4e7 9999 2\n", "", 5},
      {"later override line wins", 0x1234, "usb-x/input0", "kbd event1",
       "1234 5678 3\n1234 5678 4\n", "", 4},
      {"override keeps the low byte", 0x1234, "usb-x/input0", "kbd event1",
       "1234 5678 103\n", "", 3},
      {"blacklist of the same type", 0x1234, "usb-x/input0", "kbd event1", "",
       "1234 5678 1\n", 66},
      {"blacklist of another type", 0x1234, "usb-x/input0", "kbd event1", "",
       "1234 5678 2\n", 1},
      {"blacklist after override", 0x1234, "usb-x/input0", "kbd event1",
       "1234 5678 3\n", "1234 5678 3\n", 66},
      {"legacy port", 0x1234, "isa0060/serio0/input0", "kbd event1", "", "", 1},
      {"elsewhere", 0x1234, "PNP0C0C/button/input0", "kbd event0",
       "1234 5678 1\n", "", 66},
      {"elsewhere, touch vendor", 0x0596, "PNP0C0C/button/input0", "kbd event0",
       "596 5678 1\n", "", 5},
      {"no location", 0x1234, "", "kbd event0", "", "", 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configurator_state state;
    parse_inputtable(c.override_table, state.usbtable_head);
    parse_inputtable(c.blacklist, state.blacklist_head);
    state.input_dev.vendor = c.vendor;
    state.input_dev.product = 0x5678;
    store_path(state.input_dev.phys, c.phys);
    get_devtype(state, handler_line(c.names));
    EXPECT_EQ(c.type, state.input_dev.type);
  }
}

TEST(KeyEvents, ReadsBitOneOfTheLastWordOfAnEvLine) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    key_events keys;
  };
  // Only bit 1 of the last hex digit counts: 3, b and f have it, while 1 and d do not. Blanks,
  // "\r" included, are passed over, so "40001 \r" still ends in 1.
  const Case cases[] = {
      {"B: EV=40001", key_events::absent},  // the PC speaker
      {"B: EV=120013", key_events::present},
      {"B: EV=1f", key_events::present},
      {"B: EV=17", key_events::present},
      {"B: EV=b", key_events::present},
      {"B: EV=3", key_events::present},
      {"B: EV=1", key_events::absent},
      {"B: EV=0", key_events::absent},
      {"B: EV=1 40001", key_events::absent},  // the last word holds bit 1
      {"B: EV=40001 2", key_events::present},
      {"B: EV=40001 \r", key_events::absent},
      {"B:EV=2", key_events::present},
      {"B:\tEV=2", key_events::present},
      {"B: EV=" + std::string(200, 'f'), key_events::present},
      {"B: EV=" + std::string(200, 'f') + "d", key_events::absent},
      // A value that cannot be read says nothing.
      {"B: EV=", key_events::unlisted},
      {"B: EV= ", key_events::unlisted},
      {"B: EV=zz", key_events::unlisted},
      {"B: EV=0x3", key_events::unlisted},
      {"B: EV=-3", key_events::unlisted},
      {"B: EV=12g2", key_events::unlisted},
      {"B: EV=3\0"s, key_events::unlisted},
      // Lines that are no EV line.
      {"B: KEY=ffff 0", key_events::unlisted},
      {"B: PROP=0", key_events::unlisted},
      {"B: ev=3", key_events::unlisted},
      {"B: EVX=3", key_events::unlisted},
      {" B: EV=3", key_events::unlisted},
      {"EV=3", key_events::unlisted},
      {"H: Handlers=kbd event9", key_events::unlisted},
      {"B", key_events::unlisted},
      {"", key_events::unlisted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.keys, parse_key_events(c.line));
  }
}

// A keyboard has keys: without key events a keyboard handler takes no slot,
// and the device is what the rest of its handlers make it.
TEST(DevType, AKeyboardHandlerWithoutKeyEventsMakesNoKeyboard) {
  struct Case {
    const char* names;
    int interface;
    key_events keys;
    int type, mouse, event;
  };
  // With keys absent the kbd handler is skipped, so "kbd event9" leaves only the event slot, and
  // the empty slot after it gives 0; unlisted keys count as present. "kbdx" is skipped too, as
  // only the first letter is tested. "kbd event5 js0" becomes 66 from the js slot after the event.
  const Case cases[] = {
      {"kbd event9", 0, key_events::absent, 0, 0, 9},
      {"kbd event9", 0, key_events::present, 1, 0, 9},
      {"kbd event9", 0, key_events::unlisted, 1, 0, 9},
      {"sysrq kbd leds event2", 0, key_events::present, 1, 0, 2},
      {"sysrq kbd leds event2", 0, key_events::absent, 0, 0, 2},
      {"kbd mouse2 event7", 0, key_events::absent, 2, 2, 7},
      {"mouse0 event4", 0, key_events::absent, 2, 0, 4},
      {"mouse0 event4", 0, key_events::present, 2, 0, 4},
      {"kbd event5 js0", 0, key_events::absent, 66, 0, 5},
      {"kbd", 0, key_events::absent, 0, 0, 0},
      {"kbdx event1", 0, key_events::absent, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names) + " at interface " +
                 std::to_string(c.interface) + ", key events " +
                 std::to_string(static_cast<int>(c.keys)));
    configurator_state state = usb_device(c.interface);
    state.input_dev.keys = c.keys;
    get_devtype(state, handler_line(c.names));
    EXPECT_EQ(c.type, state.input_dev.type);
    EXPECT_EQ(c.mouse, state.input_dev.mouse);
    EXPECT_EQ(c.event, state.input_dev.event);
  }
}

// Intended: the vendor rule and the override table still type a device
// without key events; only its keyboard handler is passed over.
TEST(DevType, VendorRulesStillTypeADeviceWithoutKeyEvents) {
  configurator_state touch = usb_device(0);
  touch.input_dev.vendor = 0x0596;
  touch.input_dev.keys = key_events::absent;
  get_devtype(touch, handler_line("kbd event4"));
  EXPECT_EQ(k_type_tch, touch.input_dev.type);

  configurator_state overridden = usb_device(0);
  parse_inputtable("1234 5678 3\n", overridden.usbtable_head);
  overridden.input_dev.keys = key_events::absent;
  get_devtype(overridden, handler_line("kbd event4"));
  EXPECT_EQ(k_type_bar, overridden.input_dev.type);
}

TEST(DevType, FreeingTheTablesEmptiesBoth) {
  configurator_state state;
  parse_inputtable("1 2 3\n", state.usbtable_head);
  parse_inputtable("1 2 3\n", state.blacklist_head);
  // Each list holds one entry before this call and none after.
  free_inputtables(state);
  EXPECT_TRUE(state.usbtable_head.empty());
  EXPECT_TRUE(state.blacklist_head.empty());
}

}  // namespace
}  // namespace station
