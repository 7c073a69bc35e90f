// What the five programs answer on their command lines: --version, the
// usage text every other argument keeps, an unknown subcommand of
// stationctl, and the bash completion of stationctl.
#include "private_root.h"
#include "station_version.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using ProgramCommandLines = PrivateRootTest;

constexpr char k_usage[] =
    "usage: stationinput [options]\n"
    "\t-r\truntime configuration\t-u\tupdate configstat file\n";

constexpr char k_station_id_usage[] =
    "Usage: station_id --udev DEVPATH\n"
    "       station_id --seat DEVPATH\n";

constexpr char k_hotplug_usage[] =
    "usage: stationhotplug watch STATIONINPUT XSIGNAL\n";

TEST_F(ProgramCommandLines, VersionIsTheExactLoneArgument) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string version = " " STATION_VERSION "\n";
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
      {STATION_ID_BIN,
       {"--station", "/devices/usb1"},
       2,
       "",
       k_station_id_usage},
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
       "stationctl: unknown subcommand \"frob\" (one of status, check, "
       "plan, lookup, assign, unassign, identify, seats, export, import)\n"
       "Run with --help for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " +
                 ::testing::PrintToString(c.args));
    const std::string name =
        std::string(c.program).substr(std::string(c.program).rfind('/') + 1);
    const run_result r = run_program(c.program, c.args, name);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  // Nothing was read or written on the way.
  EXPECT_FALSE(exists("/etc/usbinput"));
}

// The replies of the completion function for the text before the cursor,
// one per line.
std::string complete(const std::string& line) {
  const std::string script = "source '" STATION_COMPLETION
                             "'; COMP_LINE=\"$1\"; COMP_POINT=${#1}; "
                             "_stationctl; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const run_result r =
      run_program("/bin/bash", {"-c", script, "bash", line}, "bash");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  return r.out == "\n" ? "" : r.out;
}

TEST_F(ProgramCommandLines, CompletionOffersSubcommandsStationsAndDevices) {
  stage_sample_machine();
  ASSERT_EQ(1, run_stationinput({}).status);
  struct Case {
    const char* line;
    const char* replies;
  };
  const Case cases[] = {
      {"stationctl ",
       "status\ncheck\nplan\nlookup\nassign\nunassign\nidentify\nseats\n"
       "export\nimport\n--help\n--version\n"},
      {"stationctl import /etc/X11/Xinput/con", "/etc/X11/Xinput/configstat\n"},
      {"stationctl import -", "--no-links\n--no-signal\n--help\n"},
      {"stationctl se", "seats\n"},
      {"stationctl seats ", "on\noff\nstatus\n"},
      {"stationctl seats o", "on\noff\n"},
      {"stationctl seats on ", ""},
      {"stationctl lookup --", "--udev\n--seat\n--help\n"},
      {"stationctl ch", "check\n"},
      {"stationctl check -", "--json\n--journal\n--textfile\n--help\n"},
      {"stationctl check --textfile /etc/X11/Xinput/con",
       "/etc/X11/Xinput/configstat\n"},
      {"stationctl p", "plan\n"},
      {"stationctl plan -", "--json\n--runtime\n--boot\n--import\n--help\n"},
      {"stationctl plan ", ""},
      {"stationctl plan --import /etc/X11/Xinput/con",
       "/etc/X11/Xinput/configstat\n"},
      {"stationctl identify ", "0\n1\n2\n"},
      {"stationctl identify --timeout 5 ", "0\n1\n2\n"},
      {"stationctl assign --no-links /dev/input/event1",
       "/dev/input/event1\n/dev/input/event11\n"},
      // bash puts back only what follows the last ':' of the word.
      {"stationctl assign usb-0000:00:1d.0-2.",
       "1d.0-2.1/input0\n1d.0-2.2/input0\n1d.0-2.3/input0\n"},
      {"stationctl assign 3 ", "0\n1\n2\n"},
      {"stationctl unassign 3 ", ""},
      {"stationctl status --", "--json\n--tree\n--help\n"},
      {"stationctl identify -",
       "--kind\n--all\n--timeout\n--no-links\n--no-signal\n--help\n"},
      {"stationctl unassign --no-", "--no-links\n--no-signal\n"},
      {"stationctl identify --kind ",
       "keyboard\nmouse\ntouch\nbarcode\nmagreader\nany\n"},
      {"stationctl identify --kind m", "mouse\nmagreader\n"},
      {"stationctl identify --kind mouse ", "0\n1\n2\n"},
      // A mouse by its mouse node too; no keyboard has one.
      {"stationctl assign /dev/input/mouse",
       "/dev/input/mouse0\n"
       "/dev/input/mouse1\n"
       "/dev/input/mouse2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.replies, complete(c.line));
  }
  // The kinds are the ones stationctl itself takes.
  const run_result help = run_stationctl({"identify", "--help"});
  EXPECT_NE(std::string::npos,
            help.out.find("{keyboard,mouse,touch,barcode,magreader,any}"))
      << help.out;
}

}  // namespace
}  // namespace station::testing
