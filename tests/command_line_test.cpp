// What the five programs answer on their command lines: --version, the
// usage text every other argument keeps, and an unknown command of
// stationctl (completion_test.cpp has the completion).
#include "private_root.h"
#include "station_version.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using ProgramCommandLines = PrivateRootTest;

// stationinput prints this on standard error with status 1 for every argument list except the lone
// "--version", including near spellings and "--version" paired with -r in either order.
constexpr char k_usage[] =
    "usage: stationinput [options]\n"
    "\t-r\truntime configuration\t-u\tupdate configstat file\n";

// station_id answers with this and status 2 unless given one of --udev or --seat followed by a
// path starting with "/"; a missing path, a relative path, an unknown option, a reversed order or
// an extra option all fail.
constexpr char k_station_id_usage[] =
    "Usage: station_id --udev DEVPATH\n"
    "       station_id --seat DEVPATH\n";

// stationhotplug prints this on standard error with status 2 for no arguments, an unknown command,
// an extra argument after --help, and the watch line below.
constexpr char k_hotplug_usage[] =
    "usage: stationhotplug watch STATIONINPUT XSIGNAL\n";

TEST_F(ProgramCommandLines, VersionIsTheExactLoneArgument) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Each program's version line is its name, one space, STATION_VERSION and a newline.
  const std::string version = " " STATION_VERSION "\n";
  // xsignal rejects a bad argument with status 1 and prints nothing on either stream.
  const Case cases[] = {
      {STATIONINPUT_BIN, {"--version"}, 0, "stationinput" + version, ""},
      {STATIONINPUT_BIN, {"-v"}, 1, "", k_usage},
      {STATIONINPUT_BIN, {"--v"}, 1, "", k_usage},
      {STATIONINPUT_BIN, {"--versions"}, 1, "", k_usage},
      {STATIONINPUT_BIN, {"--version", "-r"}, 1, "", k_usage},
      {STATIONINPUT_BIN, {"-r", "--version"}, 1, "", k_usage},
      {XSIGNAL_BIN, {"--version"}, 0, "xsignal" + version, ""},
      {XSIGNAL_BIN, {"-v"}, 1, "", ""},
      {XSIGNAL_BIN, {"--version", "x"}, 1, "", ""},
      {STATIONCTL_BIN, {"--version"}, 0, "stationctl" + version, ""},
      {STATIONHOTPLUG_BIN, {"--version"}, 0, "stationhotplug" + version, ""},
      {STATION_ID_BIN, {"--version"}, 0, "station_id" + version, ""},
      {STATION_ID_BIN, {}, 2, "", k_station_id_usage},
      {STATION_ID_BIN, {"--udev"}, 2, "", k_station_id_usage},
      {STATION_ID_BIN, {"--udev", "devices/usb1"}, 2, "", k_station_id_usage},
      {STATION_ID_BIN, {"--station", "/devices/usb1"}, 2, "", k_station_id_usage},
      {STATION_ID_BIN, {"/devices/usb1", "--seat"}, 2, "", k_station_id_usage},
      {STATION_ID_BIN,
       {"--seat", "/devices/usb1", "--udev"},
       2,
       "",
       k_station_id_usage},
      {STATIONHOTPLUG_BIN, {}, 2, "", k_hotplug_usage},
      // Help on standard output, and status 0.
      {STATIONHOTPLUG_BIN,
       {"--help"},
       0,
       std::string(k_hotplug_usage) +
           "Listens to udev for input event and mouse nodes and, once the "
           "events\nsettle, runs STATIONINPUT -r, and XSIGNAL when a link "
           "moved\n(stationhotplug.service). See stationhotplug(8).\n",
       ""},
      {STATIONHOTPLUG_BIN, {"--help", "x"}, 2, "", k_hotplug_usage},
      {STATIONHOTPLUG_BIN, {"record"}, 2, "", k_hotplug_usage},
      {STATIONHOTPLUG_BIN,
       {"run", "1", "/usr/sbin/stationinput", "/usr/sbin/xsignal"},
       2,
       "",
       k_hotplug_usage},
      {STATIONHOTPLUG_BIN,
       {"watch", "stationinput", "/usr/sbin/xsignal"},
       2,
       "",
       k_hotplug_usage},
      {STATIONCTL_BIN,
       {"frob", "1"},
       2,
       "",
       "stationctl: unknown command \"frob\" (one of status, check, plan, "
       "lookup, assign, unassign, identify, seats, export, import)\n"
       "usage: stationctl [OPTIONS] COMMAND [ARGUMENTS] (stationctl --help "
       "lists the commands)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " +
                 ::testing::PrintToString(c.args));
    // rfind gives npos when the path has no '/', and npos + 1 wraps to 0, so such a path is kept
    // whole.
    const std::string name =
        std::string(c.program).substr(std::string(c.program).rfind('/') + 1);
    // Each case runs the program afresh, and all three results are compared, so a right status
    // with stray output still fails.
    const run_result r = run_program(c.program, c.args, name);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  // Nothing was read or written on the way.
  EXPECT_FALSE(exists("/etc/usbinput"));
}

}  // namespace
}  // namespace station::testing
