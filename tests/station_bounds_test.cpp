// Stations stay inside the station count of /etc/X11/stations whatever
// names one: the memory of absent devices, a damaged /etc/usbinput, an
// assignment, or a count too large for the table's two-digit station column.
#include <unistd.h>

#include "private_root.h"
#include "stationutils.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationBounds = PrivateRootTest;

constexpr char k_kbd1[] = "usb-0000:00:1d.0-1.1/input0";
constexpr char k_kbd2[] = "usb-0000:00:1d.0-2.1/input0";
constexpr char k_kbd3[] = "usb-0000:00:1d.0-3.1/input0";
constexpr char k_memory_header[] =
    "# Confirmed input devices absent for now: kind, station, USB path.\n";

const std::string k_two_keyboards =
    device_block(k_kbd1, "sysrq kbd leds event2") +
    device_block(k_kbd2, "sysrq kbd leds event3");

// Keyboard 1 confirmed on station 0; keyboard 2 is back after an absence.
void stage_returning_keyboard(const std::string& stations) {
  write_file("/etc/X11/stations", stations);
  set_device_listing(k_two_keyboards);
  write_file("/etc/usbinput",
             std::string("D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 "
                         "Mouse=00 Lev=02 Path=") +
                 k_kbd1 + "\n");
}

// The line of /etc/usbinput that holds `path`, or "" when none does.
std::string usbinput_line_of(const std::string& path) {
  const std::string table = read_file("/etc/usbinput").value_or("");
  const std::size_t at = table.find("Path=" + path + "\n");
  if (at == std::string::npos)
    return "";
  const std::size_t begin = table.rfind('\n', at);
  const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
  return table.substr(start, at + 5 + path.size() - start);
}

// A remembered station past the count is forgotten with a note; the
// memory of a station inside the count stays.
TEST_F(StationBounds, RememberedStationPastTheCountIsForgotten) {
  stage_returning_keyboard("3\n");
  write_file(k_remembered_path, std::string(k_memory_header) + "kbd 999 " +
                                    k_kbd2 + "\nkbd 2 " + k_kbd3 + "\n");
  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string("stationinput: forgetting station 999 of ") + k_kbd2 +
                " in /var/lib/stationinput/remembered: past the 3 stations "
                "of /etc/X11/stations\n",
            r.err);
  EXPECT_EQ(std::string(k_memory_header) + "kbd 2 " + k_kbd3 + "\n",
            read_file(k_remembered_path));
  const std::string line = usbinput_line_of(k_kbd2);
  EXPECT_TRUE(line.starts_with("D0")) << line;
  EXPECT_EQ(std::string::npos, line.find("Srn#=999")) << line;
  EXPECT_FALSE(read_link("/etc/X11/Xinput/keyboard999"));
}

// A confirmed line of a damaged table whose station is past the count is
// not carried over: the device is placed provisionally inside the count.
TEST_F(StationBounds, TableLinePastTheCountIsNotConfirmed) {
  stage_returning_keyboard("3\n");
  write_file("/etc/usbinput",
             *read_file("/etc/usbinput") +
                 "D101(kbd): Bus=03 Dev#=003 Srn#=50 Prot=01 Mouse=00 "
                 "Lev=02 Path=" +
                 k_kbd2 + "\n");
  ASSERT_EQ(1, run_stationinput({}).status);
  const std::string line = usbinput_line_of(k_kbd2);
  EXPECT_TRUE(line.starts_with("D0")) << line;
  EXPECT_EQ(std::string::npos, line.find("Srn#=50")) << line;
  EXPECT_FALSE(read_link("/etc/X11/Xinput/keyboard50"));
}

// A count the two-digit station column cannot hold, and a count below one
// (which would leave every confirmed station past it), are refused by both
// programs before anything changes; 99 stations work.
TEST_F(StationBounds, StationCountOutsideOneToNinetyNineIsRefused) {
  struct count_case {
    const char* text;
    const char* refusal;  // nullptr: the count works
  };
  const count_case cases[] = {
      {"100\n", "/etc/X11/stations gives 100 stations; 1 to 99 are supported"},
      {"1000\n",
       "/etc/X11/stations gives 1000 stations; 1 to 99 are supported"},
      {"0\n", "/etc/X11/stations gives 0 stations; 1 to 99 are supported"},
      {"-2\n", "/etc/X11/stations gives -2 stations; 1 to 99 are supported"},
      {"99\n", nullptr},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.text);
    ::unlink("/etc/usbinput");
    write_file("/etc/X11/stations", "3\n");
    set_device_listing(k_two_keyboards);
    ASSERT_EQ(1, run_stationinput({}).status);
    const std::optional<std::string> table = read_file("/etc/usbinput");
    write_file("/etc/X11/stations", c.text);

    const run_result input = run_stationinput({});
    const run_result far = run_stationctl({"assign", k_kbd2, "999"});
    const run_result last = run_stationctl({"assign", k_kbd2, "98"});
    EXPECT_EQ(1, input.status);
    EXPECT_NE(0, far.status);
    EXPECT_FALSE(read_link("/etc/X11/Xinput/keyboard999"));
    if (c.refusal != nullptr) {
      EXPECT_EQ("Error: " + std::string(c.refusal) + "\n", input.err);
      EXPECT_NE(std::string::npos, far.err.find(c.refusal)) << far.err;
      EXPECT_NE(0, last.status);
      EXPECT_EQ(table, read_file("/etc/usbinput"));
    } else {
      EXPECT_EQ("", input.err);
      EXPECT_EQ(0, last.status) << last.err;
      EXPECT_EQ("/dev/input/event3", read_link("/etc/X11/Xinput/keyboard98"));
      EXPECT_NE(std::string::npos, usbinput_line_of(k_kbd2).find("Srn#=98"));
    }
  }
}

}  // namespace
}  // namespace station::testing
