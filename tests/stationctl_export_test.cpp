// The real stationctl export and import in the private root: one
// workstation's confirmations carried to another of the same build, and
// refused whole where they do not match it.
#include <unistd.h>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlExport = PrivateRootTest;

// Two stations: a keyboard and a mouse on each of hubs 1 and 2.
const std::string k_two_stations =
    device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
    device_block("usb-0000:00:1d.0-1.2/input0", "mouse0 event3") +
    device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event4") +
    device_block("usb-0000:00:1d.0-2.2/input0", "mouse1 event5");

// The keyboards confirmed the other way round from the kernel's order, and
// the mouse of hub 1 confirmed; then a run, in which the mouse of hub 2 joins
// station 0 by its hub.
void stage_confirmed_machine() {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_two_stations);
  ASSERT_EQ(1, run_stationinput({}).status);
  for (const auto& [device, station] : {std::pair{"/dev/input/event2", "1"},
                                        {"/dev/input/event4", "0"},
                                        {"/dev/input/mouse0", "1"}})
    ASSERT_EQ(0, run_program(STATIONCTL_BIN,
                             {"assign", "--no-signal", device, station})
                     .status);
  ASSERT_EQ(1, run_stationinput({}).status);
}

const char k_exported[] =
    "# The confirmed stations of a workstation (stationctl export).\n"
    "# stationctl import FILE applies them to another of the same build.\n"
    "stations 2\n"
    "keyboard 1 usb-0000:00:1d.0-1.1/input0\n"
    "mouse 1 usb-0000:00:1d.0-1.2/input0\n"
    "keyboard 0 usb-0000:00:1d.0-2.1/input0\n"
    "# mouse 0 usb-0000:00:1d.0-2.2/input0 (joins by its hub)\n"
    "hub 1 1 usb-0000:00:1d.0-1.\n"
    "hub 0 1 usb-0000:00:1d.0-2.\n";

// A machine of the same build, fresh: its first run numbered everything in
// the kernel's order and confirmed nothing.
void stage_fresh_machine() {
  for (const char* file : {"/etc/usbinput", "/etc/usbhub"})
    ::unlink(file);
  ASSERT_EQ(1, run_stationinput({}).status);
}

TEST_F(StationctlExport, ExportedLayoutImportsOnAFreshMachine) {
  stage_confirmed_machine();
  const run_result exported = run_program(STATIONCTL_BIN, {"export"});
  ASSERT_EQ(0, exported.status) << exported.err;
  EXPECT_EQ(k_exported, exported.out);
  const std::optional<std::string> table = read_file("/etc/usbinput");
  const std::optional<std::string> hubs = read_file("/etc/usbhub");
  write_file("/opt/layout", exported.out);

  stage_fresh_machine();
  ASSERT_NE(table, read_file("/etc/usbinput"));
  const run_result imported =
      run_program(STATIONCTL_BIN, {"import", "--no-signal", "/opt/layout"});
  EXPECT_EQ(0, imported.status) << imported.err;
  EXPECT_NE(std::string::npos,
            imported.out.find("usb-0000:00:1d.0-2.1/input0: station 1 -> 0"))
      << imported.out;
  // The same tables as the machine it came from, and the same export: the
  // mouse of hub 2 joined station 0 by its hub here too.
  EXPECT_EQ(table, read_file("/etc/usbinput"));
  EXPECT_EQ(hubs, read_file("/etc/usbhub"));
  EXPECT_EQ("/dev/input/event4", read_link("/etc/X11/Xinput/keyboard0"));
  EXPECT_EQ("/dev/input/mouse0", read_link("/etc/X11/Xinput/mouse1"));
  EXPECT_EQ(k_exported, run_program(STATIONCTL_BIN, {"export"}).out);

  const run_result again =
      run_program(STATIONCTL_BIN, {"import", "/opt/layout"});
  EXPECT_EQ(0, again.status);
  EXPECT_EQ("nothing to change: the layout of /opt/layout is in place\n",
            again.out);
}

// Whatever does not match the machine is named, every reason at once, and
// nothing changes.
TEST_F(StationctlExport, ImportRefusesWhatDoesNotMatchTheMachine) {
  stage_confirmed_machine();
  write_file("/opt/layout", run_program(STATIONCTL_BIN, {"export"}).out);
  // The other machine has three stations and lacks hub 1's mouse.
  write_file("/etc/X11/stations", "3\n");
  set_device_listing(
      device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
      device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event4") +
      device_block("usb-0000:00:1d.0-2.2/input0", "mouse1 event5"));
  stage_fresh_machine();
  const std::optional<std::string> table = read_file("/etc/usbinput");
  const run_result r = run_program(STATIONCTL_BIN, {"import", "/opt/layout"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "stationctl: the file is for 2 stations; /etc/X11/stations gives 3\n"
      "stationctl: mouse usb-0000:00:1d.0-1.2/input0 of station 1 is not on "
      "this machine (/etc/usbinput has no mouse there)\n"
      "stationctl: /opt/layout does not match this machine; nothing "
      "changed\n",
      r.err);
  EXPECT_EQ(table, read_file("/etc/usbinput"));
  EXPECT_FALSE(read_file("/etc/usbhub"));

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"keyboard 0 usb-0000:00:1d.0-1.1/input0\n",
       "/opt/bad no \"stations N\" line"},
      {"stations 3\n# a comment\n\nkeyboard zero usb-0000:00:1d.0-1.1/input0\n",
       "/opt/bad line 4: a device line is \"KIND STATION USB-PATH\""},
      {"stations 3\nhub 0 usb-0000:00:1d.0-1.\n",
       "/opt/bad line 2: a hub line is \"hub STATION LEVEL PORT-PATH\""},
      {"stations 3\nscanner 0 usb-0000:00:1d.0-1.1/input0\n",
       "/opt/bad line 2: \"scanner\" is none of stations, hub, screen, "
       "keyboard, mouse, touch, barcode, magreader"},
      {"stations 3\nkeyboard 0 usb-0000:00:1d.0-1.1/input0\n"
       "keyboard 0 usb-0000:00:1d.0-2.1/input0\n",
       "two keyboards for station 0"},
      {"stations 3\nkeyboard 5 usb-0000:00:1d.0-1.1/input0\n",
       "keyboard usb-0000:00:1d.0-1.1/input0 of station 5: no such station "
       "here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("/opt/bad", c.text);
    const run_result bad = run_program(STATIONCTL_BIN, {"import", "/opt/bad"});
    EXPECT_EQ(1, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find(c.error)) << bad.err;
    EXPECT_EQ(table, read_file("/etc/usbinput"));
  }
}

}  // namespace
}  // namespace station::testing
