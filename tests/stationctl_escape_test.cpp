// Outside text reaches the administrator's terminal escaped: a Phys string
// chosen by whoever created a virtual device, and a path written into
// /etc/usbinput, show their control bytes as "\x1b" in status, status
// --tree and check.
#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlEscape = PrivateRootTest;

constexpr char k_forged_phys[] = "usb-0000:00:1d.0-3.1\x1b]0;owned\x07/input0";
constexpr char k_forged_table_path[] = "usb-0000:00:1d.0-4.1\x1b[2J/input0";

TEST_F(StationctlEscape, ControlBytesFromOutsideAreShownEscaped) {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(
      device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
      device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event3"));
  ASSERT_EQ(1, run_stationinput({}).status);
  write_file("/etc/usbinput",
             *read_file("/etc/usbinput") +
                 "D001(kbd): Bus=03 Dev#=009 Srn#=01 Prot=01 Mouse=00 "
                 "Lev=02 Path=" +
                 k_forged_table_path + "\n");
  set_device_listing(
      device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
      device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event3") +
      device_block(k_forged_phys, "sysrq kbd leds event4"));

  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"status", "--tree"}, {"check"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args.back());
    const run_result r = run_stationctl(args);
    const std::string shown = r.out + r.err;
    EXPECT_EQ(std::string::npos, shown.find('\x1b')) << shown;
    EXPECT_EQ(std::string::npos, shown.find('\x07')) << shown;
    EXPECT_NE(std::string::npos, shown.find("\\x1b")) << shown;
  }
  const std::string status = run_stationctl({"status"}).out;
  EXPECT_NE(std::string::npos,
            status.find("usb-0000:00:1d.0-4.1\\x1b[2J/input0"))
      << status;
  EXPECT_NE(std::string::npos, status.find("\\x1b]0;owned\\x07")) << status;
}

// The report of a change names the device's path the same way.
TEST_F(StationctlEscape, ChangeReportShowsThePathEscaped) {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(
      device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
      device_block(k_forged_phys, "sysrq kbd leds event4"));
  ASSERT_EQ(1, run_stationinput({}).status);
  const run_result r = run_stationctl({"assign", "/dev/input/event4", "0"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, (r.out + r.err).find('\x1b')) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\\x1b]0;owned\\x07")) << r.out;
}

}  // namespace
}  // namespace station::testing
