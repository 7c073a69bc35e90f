/*
 * Checks how DEVICE and STATION arguments are chosen against a five-entry table, covering both the
 * index each accepted form gives and the exact text of each refusal. The expected messages are
 * compared whole, so any change to the wording in device_choice.cpp has to be mirrored here.
 */
#include "device_choice.h"

#include <gtest/gtest.h>

#include <vector>

#include "table_builders.h"

namespace station::ctl {
namespace {

using station::testing::make_device;

// Sets the event and mouse node numbers that /dev/input/eventN and /dev/input/mouseN arguments are
// matched against.
usbinput_entry with_nodes(usbinput_entry entry, int event, int mouse) {
  entry.event = event;
  entry.mouse = mouse;
  return entry;
}

// The console keyboard, a station keyboard and mouse on hub 1, and a
// wireless receiver whose keyboard and mouse share one USB port.
std::vector<usbinput_entry> sample_table() {
  // Indexes 0 to 4 in order. Entries 3 and 4 share port usb-0000:00:1d.0-3.1, so that port path is
  // ambiguous, while entry 1 is alone on port 1.1. The keyboards carry mouse number 0, the same as
  // entry 2, the mouse.
  return {
      with_nodes(make_device(k_type_kbd, 0, 0, "isa0060/serio0/input0"), 1, 0),
      with_nodes(make_device(k_type_kbd, 1, 0, "usb-0000:00:1d.0-1.1/input0"),
                 2, 0),
      with_nodes(make_device(k_type_mse, 0, 0, "usb-0000:00:1d.0-1.2/input0"),
                 3, 0),
      with_nodes(make_device(k_type_kbd, 2, 0, "usb-0000:00:1d.0-3.1/input0"),
                 7, 0),
      with_nodes(make_device(k_type_mse, 1, 0, "usb-0000:00:1d.0-3.1/input1"),
                 8, 2),
  };
}

TEST(ChooseDevice, NamesADeviceByIndexNodeOrPath) {
  const std::vector<usbinput_entry> table = sample_table();
  // Leading zeros still read as an index, and event8 and mouse2 both reach entry 4, the receiver's
  // mouse.
  const std::pair<const char*, std::size_t> cases[] = {
      {"1", 1},
      {"004", 4},
      {"/dev/input/event3", 2},
      {"/dev/input/event8", 4},  // a mouse's event node names it too
      {"/dev/input/mouse2", 4},
      {"/dev/input/mouse0", 2},  // keyboards' mouse numbers do not count
      {"usb-0000:00:1d.0-1.2/input0", 2},
      {"usb-0000:00:1d.0-3.1/input1", 4},
      {"usb-0000:00:1d.0-1.1", 1},  // the only device on that port
      {"isa0060/serio0/input0", 0},
  };
  for (const auto& [arg, index] : cases) {
    SCOPED_TRACE(arg);
    const result<std::size_t> choice = choose_device(table, arg);
    // An accepted choice carries an empty error, so a wrong failure shows its message in the test
    // output.
    EXPECT_EQ("", choice.error());
    EXPECT_EQ(index, choice.as_optional());
  }
}

TEST(ChooseDevice, RefusalsNameTheArgumentAndTheTable) {
  const std::vector<usbinput_entry> table = sample_table();
  // A twenty-digit index gets the range message, not a parse error, and the bare port path
  // usb-0000:00:1d.0-1 matches neither a whole path nor the port path of any entry.
  const std::pair<const char*, const char*> cases[] = {
      {"5",
       "DEVICE \"5\": /etc/usbinput has no device 5 (its devices are 0 to 4)"},
      {"12345678901234567890",
       "DEVICE \"12345678901234567890\": /etc/usbinput has no device "
       "12345678901234567890 (its devices are 0 to 4)"},
      {"/dev/input/event9",
       "DEVICE \"/dev/input/event9\": no device of /etc/usbinput has that "
       "node"},
      {"/dev/input/mouse",
       "DEVICE \"/dev/input/mouse\": no device of /etc/usbinput has that "
       "node"},
      {"/dev/input/event3x",
       "DEVICE \"/dev/input/event3x\": no device of /etc/usbinput has that "
       "node"},
      {"usb-0000:00:1d.0-1.1/input1",
       "DEVICE \"usb-0000:00:1d.0-1.1/input1\": no device of /etc/usbinput "
       "has that USB path"},
      {"usb-0000:00:1d.0-1",
       "DEVICE \"usb-0000:00:1d.0-1\": no device of /etc/usbinput has that "
       "USB path"},
      {"usb-0000:00:1d.0-3.1",
       "DEVICE \"usb-0000:00:1d.0-3.1\": 2 devices of /etc/usbinput have "
       "that USB path (#3 keyboard usb-0000:00:1d.0-3.1/input0, #4 mouse "
       "usb-0000:00:1d.0-3.1/input1); give its index"},
      {"", "DEVICE \"\": no device of /etc/usbinput has that USB path"},
  };
  for (const auto& [arg, error] : cases) {
    SCOPED_TRACE(arg);
    const result<std::size_t> choice = choose_device(table, arg);
    EXPECT_FALSE(choice.has_value());
    EXPECT_EQ(error, choice.error());
  }
  // An empty table names no range at all.
  EXPECT_EQ("DEVICE \"0\": /etc/usbinput has no device 0 (it lists no device)",
            choose_device({}, "0").error());
}

TEST(ChooseStation, TakesOnlyTheStationsOfTheStationsFile) {
  struct Case {
    const char* arg;
    int count;
    std::optional<int> station;
    const char* error;
  };
  // A count of 3 gives stations 0 to 2; the leading-zero, overlong, negative and leading-space
  // cases pin down which message each refusal gets.
  const Case cases[] = {
      {"0", 3, 0, ""},
      {"2", 3, 2, ""},
      {"02", 3, 2, ""},
      {"3", 3, std::nullopt,
       "STATION \"3\": /etc/X11/stations gives 3 stations (0 to 2)"},
      {"99999999999", 3, std::nullopt,
       "STATION \"99999999999\": /etc/X11/stations gives 3 stations (0 to 2)"},
      {"0", 0, std::nullopt,
       "STATION \"0\": /etc/X11/stations gives no station"},
      {"-1", 3, std::nullopt, "STATION \"-1\" is not a station number"},
      {"1x", 3, std::nullopt, "STATION \"1x\" is not a station number"},
      {" 1", 3, std::nullopt, "STATION \" 1\" is not a station number"},
      {"", 3, std::nullopt, "STATION \"\" is not a station number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const result<int> choice = choose_station(c.arg, c.count);
    EXPECT_EQ(c.station, choice.as_optional());
    EXPECT_EQ(c.error, choice.error());
  }
}

}  // namespace
}  // namespace station::ctl
