#include <gtest/gtest.h>

#include <memory>

#include "configurator.h"
#include "private_root.h"
#include "table_builders.h"

namespace station {
namespace {

struct options_case {
  std::vector<std::string> args;
  options_status status;
  int runtime_conf, update_usbinput;
};

TEST(Options, SetsTheFlagsOrAsksForUsage) {
  const options_case cases[] = {
      {{}, options_status::ok, 0, 1},
      {{"-r", "-u"}, options_status::ok, 1, 0},
      {{"-u", "-r"}, options_status::ok, 1, 0},
      {{"-r", "-r"}, options_status::ok, 1, 1},
      {{"-ru"}, options_status::ok, 1, 1},
      {{"-ux"}, options_status::ok, 0, 0},
      {{"x"}, options_status::usage, 0, 1},
      {{""}, options_status::usage, 0, 1},
      {{"-"}, options_status::usage, 0, 1},
      {{"--u"}, options_status::usage, 0, 1},
      {{"-v"}, options_status::usage, 0, 1},
      {{"-r", "x", "-u"}, options_status::usage, 1, 1},
  };
  for (const options_case& c : cases) {
    std::string trace = "stationinput";
    std::vector<char*> argv = {trace.data()};
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
      trace += " '" + arg + "'";
    }
    SCOPED_TRACE(trace);
    configurator_state state;
    EXPECT_EQ(c.status,
              parse_options(state, static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(c.runtime_conf, state.runtime_conf);
    EXPECT_EQ(c.update_usbinput, state.update_usbinput);
  }
}

// A keyboard and a mouse that are two interfaces of one USB device.
constexpr char k_kbd_path[] = "usb-0000:00:1d.0-1.1/input0";
constexpr char k_mouse_path[] = "usb-0000:00:1d.0-1.1/input1";
constexpr char k_listing[] =
    "I: Bus=0003 Vendor=413c Product=2107 Version=0111\n"
    "N: Name=\"Keyboard\"\n"
    "P: Phys=usb-0000:00:1d.0-1.1/input0\n"
    "H: Handlers=sysrq kbd leds event1 \n"
    "\n"
    "I: Bus=0003 Vendor=413c Product=2107 Version=0111\n"
    "N: Name=\"Keyboard\"\n"
    "P: Phys=usb-0000:00:1d.0-1.1/input1\n"
    "H: Handlers=mouse0 event2 \n"
    "\n";

// A device of the table above with its event node.
usbinput_entry entry(int type, const char* path, int screen, int event,
                     int configured) {
  usbinput_entry e = testing::make_device(type, screen, configured, path);
  e.event = event;
  return e;
}

// stationinput run in this process; what the real program does with the
// stations file, the tables and -u is checked on the real binary in tests/.
class Run : public testing::PrivateRootTest {
 protected:
  struct outcome {
    int status;
    std::string err;
  };

  outcome run(std::vector<std::string> args = {}) {
    std::vector<char*> argv = {program_.data()};
    for (std::string& arg : args)
      argv.push_back(arg.data());
    if (parse_options(*state_, static_cast<int>(argv.size()), argv.data()) !=
        options_status::ok)
      ADD_FAILURE() << "bad options";
    ::testing::internal::CaptureStderr();
    const int status = run_stationinput(*state_);
    return {status, ::testing::internal::GetCapturedStderr()};
  }

  std::string program_ = "stationinput";
  std::unique_ptr<configurator_state> state_ =
      std::make_unique<configurator_state>();
};

// The keyboard confirmed on station 1 by the previous run keeps its station
// and its link; the mouse, new to the table, is provisional on station 0.
TEST_F(Run, CarriesThePreviousRunOver) {
  testing::write_file(k_stations_path, "2\n");
  testing::set_device_listing(k_listing);
  const usbinput_entry previous[] = {entry(1, k_kbd_path, 1, 1, 1)};
  testing::write_file(k_usbinput_path, format_usbinput(previous));

  const outcome out = run();
  EXPECT_EQ(1, out.status);
  EXPECT_EQ("", out.err);
  EXPECT_EQ("/dev/input/event1",
            testing::read_link("/etc/X11/Xinput/keyboard1"));
  EXPECT_EQ("/dev/input/mouse0", testing::read_link("/etc/X11/Xinput/mouse0"));
  const usbinput_entry expected[] = {entry(1, k_kbd_path, 1, 1, 1),
                                     entry(2, k_mouse_path, 0, 2, 0)};
  EXPECT_EQ(format_usbinput(expected), testing::read_file(k_usbinput_path));
  EXPECT_EQ(format_configstat({2, 1, 1, 1, 1, 0}),
            testing::read_file(k_configstat_path));
}

// Only 1 in the configured column confirms. A previous line past the
// station count is passed over when confirmed (the device is placed anew);
// a provisional one (0, or 2 to 9 from a hand-edited table) keeps its
// number, and its stored digit is written back as it was.
TEST_F(Run, OnlyOneConfirmsALinePastTheCount) {
  struct Case {
    int configured;
    usbinput_entry kbd;
  };
  const Case cases[] = {
      {1, entry(1, k_kbd_path, 0, 1, 0)},
      {0, entry(1, k_kbd_path, 5, 1, 0)},
      {2, entry(1, k_kbd_path, 5, 1, 2)},
      {9, entry(1, k_kbd_path, 5, 1, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    testing::lay_fresh_root();
    state_ = std::make_unique<configurator_state>();
    testing::write_file(k_stations_path, "2\n");
    testing::set_device_listing(k_listing);
    const usbinput_entry previous[] = {
        entry(1, k_kbd_path, 5, 1, c.configured)};
    testing::write_file(k_usbinput_path, format_usbinput(previous));

    const outcome out = run();
    EXPECT_EQ(1, out.status);
    EXPECT_EQ("", out.err);
    const usbinput_entry expected[] = {c.kbd, entry(2, k_mouse_path, 0, 2, 0)};
    EXPECT_EQ(format_usbinput(expected), testing::read_file(k_usbinput_path));
    EXPECT_EQ(format_configstat({2, 0, 1, 0, 1, 0}),
              testing::read_file(k_configstat_path));
  }
}

}  // namespace
}  // namespace station
