// The real stationctl in the private root: devices assigned by hand and by a
// key press, the lookup a udev rule asks, and the refusals that leave every
// file as it was.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "private_root.h"
#include "server_stand_in.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlAssign = PrivateRootTest;
using StationctlIdentify = PrivateRootTest;
using StationctlLookup = PrivateRootTest;
using StationctlRefusals = PrivateRootTest;

// Two stations: keyboards on hubs 1 and 2, a mouse on hub 1.
const std::string k_two_stations =
    device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
    device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event3") +
    device_block("usb-0000:00:1d.0-1.2/input0", "mouse0 event4");

constexpr char k_two_first_usbinput[] =
    "D000(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D001(kbd): Bus=03 Dev#=003 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n"
    "D002(mse): Bus=03 Dev#=004 Srn#=00 Prot=02 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.2/input0\n";

// The keyboard on hub 2 on station 0, confirmed.
constexpr char k_two_assigned_usbinput[] =
    "D000(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D101(kbd): Bus=03 Dev#=003 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n"
    "D002(mse): Bus=03 Dev#=004 Srn#=00 Prot=02 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.2/input0\n";
constexpr char k_hub2_station0[] =
    "001: Screen=00 Level=01 Len=019 Path=usb-0000:00:1d.0-2.\n";
constexpr char k_two_assigned_report[] =
    "keyboard #1 usb-0000:00:1d.0-2.1/input0: station 1 -> 0, provisional -> "
    "confirmed\n"
    "keyboard #0 usb-0000:00:1d.0-1.1/input0: station 0 -> 1, provisional\n"
    "hub usb-0000:00:1d.0-2. (level 1) now serves station 0\n";

void stage_two_stations_after_first_run() {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_two_stations);
  ASSERT_EQ(1, run_stationinput({}).status);
  ASSERT_EQ(k_two_first_usbinput, read_file("/etc/usbinput"));
}

// Every file an assignment may change, as it stands.
struct layout_snapshot {
  std::optional<std::string> usbinput, usbhub, configstat;
  std::map<std::string, std::string> links;
  bool operator==(const layout_snapshot&) const = default;
};
layout_snapshot snapshot() {
  return {read_file("/etc/usbinput"), read_file("/etc/usbhub"),
          read_file("/etc/X11/Xinput/configstat"), xinput_links()};
}

// A change that moved a link tells the display server through xsignal, once;
// --no-signal and --no-links keep it quiet, and so does a change that moves
// no link (a device unconfirmed where it is).
TEST_F(StationctlAssign, AChangeThatMovedALinkTellsTheServer) {
  const struct {
    std::vector<std::string> args;
    int signals;
  } cases[] = {
      {{"assign", "usb-0000:00:1d.0-2.1/input0", "0"}, 1},
      {{"assign", "--no-signal", "usb-0000:00:1d.0-2.1/input0", "0"}, 0},
      {{"assign", "--no-links", "usb-0000:00:1d.0-2.1/input0", "0"}, 0},
      {{"unassign", "usb-0000:00:1d.0-1.1/input0"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    lay_fresh_root();
    stage_two_stations_after_first_run();
    server_stand_in server;
    const run_result r = run_stationctl(c.args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.signals == 1, r.out.ends_with(k_told_server)) << r.out;
    EXPECT_EQ(c.signals, server.signals());
  }
}

// Assigning the keyboard of hub 2 records the hub; a mouse plugged into that
// hub afterwards joins station 0 on the next run, by the hub alone.
TEST_F(StationctlAssign, AssignedKeyboardsHubTakesANewMouseOnTheNextRun) {
  stage_two_stations_after_first_run();
  const run_result r =
      run_stationctl({"assign", "usb-0000:00:1d.0-2.1/input0", "0"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(std::string(k_two_assigned_report) + k_told_server, r.out);
  EXPECT_EQ(k_two_assigned_usbinput, read_file("/etc/usbinput"));
  EXPECT_EQ(k_hub2_station0, read_file("/etc/usbhub"));
  EXPECT_EQ("02:01 02:01 01:00", read_file("/etc/X11/Xinput/configstat"));
  EXPECT_EQ("/dev/input/event3", read_link("/etc/X11/Xinput/keyboard0"));
  EXPECT_EQ("/dev/input/event2", read_link("/etc/X11/Xinput/keyboard1"));
  const std::optional<std::string> log = read_file("/var/log/usbinput.log");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->ends_with(std::string(k_two_assigned_usbinput) + "\n"));

  set_device_listing(
      k_two_stations +
      device_block("usb-0000:00:1d.0-2.2/input0", "mouse1 event5"));
  ASSERT_EQ(1, run_stationinput({}).status);
  EXPECT_EQ(
      "D000(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n"
      "D101(kbd): Bus=03 Dev#=003 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n"
      "D002(mse): Bus=03 Dev#=004 Srn#=01 Prot=02 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.2/input0\n"
      "D103(mse): Bus=03 Dev#=005 Srn#=00 Prot=02 Mouse=01 Lev=02 "
      "Path=usb-0000:00:1d.0-2.2/input0\n",
      read_file("/etc/usbinput"));
  EXPECT_EQ("/dev/input/mouse1", read_link("/etc/X11/Xinput/mouse0"));
  EXPECT_EQ("02:01 02:01 02:01", read_file("/etc/X11/Xinput/configstat"));

  // Unassigned, the keyboard keeps its station and its hub line goes; the
  // mouse that had the station by that hub alone is provisional again, on
  // its number.
  const run_result u = run_stationctl({"unassign", "/dev/input/event3"});
  EXPECT_EQ(0, u.status);
  EXPECT_EQ(
      "keyboard #1 usb-0000:00:1d.0-2.1/input0: station 0, confirmed -> "
      "provisional\n"
      "mouse #3 usb-0000:00:1d.0-2.2/input0: station 0, confirmed -> "
      "provisional\n"
      "hub usb-0000:00:1d.0-2. (level 1) no longer serves station 0\n",
      u.out);
  EXPECT_EQ("", read_file("/etc/usbhub"));
  EXPECT_EQ("02:00 02:00 02:00", read_file("/etc/X11/Xinput/configstat"));
  EXPECT_EQ("/dev/input/mouse1", read_link("/etc/X11/Xinput/mouse0"));
}

TEST_F(StationctlAssign, AssignLeavesLinksAloneOrKeepsTheirPlaceholders) {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_two_stations);
  ASSERT_EQ(1, run_stationinput({"-r"}).status);
  const auto links = xinput_links();
  ASSERT_EQ("/dev/input/null", links.at("mouse1"));

  ASSERT_EQ(0, run_stationctl({"assign", "--no-links", "1", "0"}).status);
  EXPECT_EQ(k_two_assigned_usbinput, read_file("/etc/usbinput"));
  EXPECT_EQ(links, xinput_links());

  ASSERT_EQ(0, run_stationctl({"assign", "2", "1"}).status);
  auto expected = links;
  expected["keyboard0"] = "/dev/input/event3";
  expected["keyboard1"] = "/dev/input/event2";
  expected["mouse0"] = "/dev/input/null";  // as a run with -r leaves it
  expected["mouse1"] = "/dev/input/mouse0";
  EXPECT_EQ(expected, xinput_links());
}

// A link name held by a directory is named and passed over; the change is
// made and the other links follow it.
TEST_F(StationctlAssign, ABlockedLinkIsNamedAndTheChangeIsMade) {
  stage_two_stations_after_first_run();
  ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/keyboard1"));
  ASSERT_EQ(0, ::mkdir("/etc/X11/Xinput/keyboard1", 0755));
  write_file("/etc/X11/Xinput/keyboard1/keep", "");
  const run_result r =
      run_stationctl({"assign", "usb-0000:00:1d.0-2.1/input0", "0"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "stationctl: cannot make the link /etc/X11/Xinput/keyboard1: Is a "
      "directory\n",
      r.err);
  EXPECT_EQ(std::string(k_two_assigned_report) + k_told_server, r.out);
  EXPECT_EQ(k_two_assigned_usbinput, read_file("/etc/usbinput"));
  EXPECT_EQ("/dev/input/event3", read_link("/etc/X11/Xinput/keyboard0"));
  EXPECT_FALSE(read_link("/etc/X11/Xinput/keyboard1"));
  EXPECT_EQ("02:01 02:01 01:00", read_file("/etc/X11/Xinput/configstat"));
}

// The directory took a link when the change was checked but takes none when
// the links are made (strace fails every symlink after the check's): the
// tables are changed, the message says so before the report of the change,
// and the status line is left for the next run. LeakSanitizer cannot work
// under ptrace, so a sanitizer build runs without it here.
TEST_F(StationctlAssign, LinksThatFailAfterTheCheckFailTheChange) {
  stage_two_stations_after_first_run();
  const std::map<std::string, std::string> links = xinput_links();
  const std::optional<std::string> configstat =
      read_file("/etc/X11/Xinput/configstat");
  const run_result r = run_program(
      "/usr/bin/strace",
      {"-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
       "-e", "trace=symlink,symlinkat", "-e",
       "inject=symlink,symlinkat:error=EACCES:when=2+", STATIONCTL_BIN,
       "assign", "usb-0000:00:1d.0-2.1/input0", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "stationctl: the tables are changed, but the links in /etc/X11/Xinput "
      "cannot be made: Permission denied\n",
      r.err);
  EXPECT_EQ(k_two_assigned_report, r.out);
  EXPECT_EQ(k_two_assigned_usbinput, read_file("/etc/usbinput"));
  EXPECT_EQ(k_hub2_station0, read_file("/etc/usbhub"));
  EXPECT_EQ(links, xinput_links());
  EXPECT_EQ(configstat, read_file("/etc/X11/Xinput/configstat"));
}

// Writes the given bytes into a FIFO once a reader has opened it.
class fifo_writer {
 public:
  fifo_writer(std::string path, std::vector<std::string> chunks)
      : path_(std::move(path)), thread_([this, chunks] {
          const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
          for (const std::string& chunk : chunks)
            written_ += ::write(fd, chunk.data(), chunk.size()) ==
                        static_cast<ssize_t>(chunk.size());
          ::close(fd);
        }) {}
  // Lets a writer still waiting for a reader go, then waits for it.
  int finish() {
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    ::close(reader);
    return written_;
  }

 private:
  std::string path_;
  int written_ = 0;
  std::thread thread_;
};

TEST_F(StationctlIdentify, IdentifyAssignsTheKeyboardWhoseKeyIsPressed) {
  stage_two_stations_after_first_run();
  ASSERT_EQ(0, ::mkfifo("/dev/input/event3", 0600));
  const std::string press = event_record(EV_KEY, KEY_ENTER, 0) +
                            event_record(EV_MSC, MSC_SCAN, 0x70004) +
                            event_record(EV_KEY, KEY_A, 1);
  fifo_writer writer("/dev/input/event3",
                     {press.substr(0, 30), press.substr(30)});
  const run_result r = run_stationctl({"identify", "0"});
  EXPECT_EQ(2, writer.finish());
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "stationctl: passing over /dev/input/event2: No such file or "
      "directory\n",
      r.err);
  EXPECT_EQ(
      "Press a key on the keyboard of station 0 (waiting 30 s)\n"
      "key pressed on /dev/input/event3\n" +
          std::string(k_two_assigned_report) + k_told_server,
      r.out);
  EXPECT_EQ(k_two_assigned_usbinput, read_file("/etc/usbinput"));
  EXPECT_EQ(k_hub2_station0, read_file("/etc/usbhub"));
}

TEST_F(StationctlIdentify, IdentifyWithoutAKeyChangesNothing) {
  stage_two_stations_after_first_run();
  const layout_snapshot before = snapshot();
  run_result r = run_stationctl({"identify", "1"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "stationctl: passing over /dev/input/event2: No such file or "
      "directory\n"
      "stationctl: passing over /dev/input/event3: No such file or "
      "directory\n"
      "stationctl: no keyboard node of /etc/usbinput can be read; nothing "
      "changed\n",
      r.err);
  EXPECT_EQ("", r.out);

  ASSERT_EQ(0, ::mkfifo("/dev/input/event2", 0600));
  ASSERT_EQ(0, ::mkfifo("/dev/input/event3", 0600));
  r = run_stationctl({"identify", "--timeout", "1", "1"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("stationctl: no key was pressed within 1 s; nothing changed\n",
            r.err);
  EXPECT_EQ(before, snapshot());
}

TEST_F(StationctlLookup, LookupAnswersByTheStationsHubs) {
  write_file("/etc/usbinput",
             "D100(kbd): Bus=03 Dev#=002 Srn#=02 Prot=01 Mouse=00 Lev=02 "
             "Path=usb-0000:00:1d.0-1.1/input0\n");
  write_file("/etc/usbhub",
             "001: Screen=02 Level=01 Len=018 Path=usb-0000:00:1d.0-1\n");
  struct Case {
    const char* devpath;
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2/2-1.2:1.0/input/input5",
       0, "2\n", ""},
      {"/sys/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2/2-1.2.4/"
       "2-1.2.4:1.1/input/input12",
       0, "2\n", ""},
      {"/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2", 0, "2\n", ""},
      // As udev gives it for the event node.
      {"/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2/2-1.2:1.0/"
       "0003:046D:C077.0002/input/input3/event3",
       0, "2\n", ""},
      {"/devices/pci0000:00/0000:00:1e.0/0000:05:00.0/usb3/3-2/3-2:1.0/input/"
       "input7",
       1, "", "No usb-hub found for this device.\n"},
      {"/devices/pci0000:00/usb1/1-1/1-1:1.0", 1, "",
       "Invalid Devpath/Can't get usb path.\n"},
      {"/devices/platform/i8042/serio0/input/input1", 1, "",
       "Invalid Devpath:/devices/platform/i8042/serio0/input/input1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devpath);
    const run_result plain = run_stationctl({"lookup", c.devpath});
    EXPECT_EQ(c.status, plain.status);
    EXPECT_EQ(c.out, plain.out);
    EXPECT_EQ(c.err, plain.err);
    const run_result udev = run_stationctl({"lookup", "--udev", c.devpath});
    EXPECT_EQ(c.status, udev.status);
    EXPECT_EQ(c.status == 0 ? "STATION=" + std::string(c.out) : "", udev.out);
    // The flag after the path takes the command line's long way, to the
    // same answer.
    const run_result late = run_stationctl({"lookup", c.devpath, "--udev"});
    EXPECT_EQ(udev.status, late.status);
    EXPECT_EQ(udev.out, late.out);
    EXPECT_EQ(udev.err, late.err);
    // What the udev rule runs answers the same, word for word.
    const run_result rule = run_station_id({"--udev", c.devpath});
    EXPECT_EQ(udev.status, rule.status);
    EXPECT_EQ(udev.out, rule.out);
    EXPECT_EQ(udev.err, rule.err);
  }
  ::unlink("/etc/usbinput");
  const run_result r = run_stationctl(
      {"lookup", "/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.2"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("No /etc/usbinput found\n", r.err);
}

// What is done to the two stations after their first run before a command
// that must be refused.
enum class spoilt {
  nothing,
  no_stations_file,
  no_usbinput,
  read_only_tables,
  no_link_dir
};

void spoil(spoilt how) {
  switch (how) {
    case spoilt::nothing:
      break;
    case spoilt::no_stations_file:
      ASSERT_EQ(0, ::unlink("/etc/X11/stations"));
      break;
    case spoilt::no_usbinput:
      ASSERT_EQ(0, ::unlink("/etc/usbinput"));
      break;
    case spoilt::read_only_tables:
      // /etc read-only; the link directory, a file system of its own, is
      // still writable, so that the tables are what fails.
      remount_read_only("/etc");
      mount_small_tmpfs("/etc/X11/Xinput", 1 << 20);
      break;
    case spoilt::no_link_dir:
      // The mouse confirmed first, so that there is something to unassign.
      ASSERT_EQ(0, run_stationctl({"assign", "--no-links", "2", "0"}).status);
      std::filesystem::remove_all("/etc/X11/Xinput");
      break;
  }
}

TEST_F(StationctlRefusals, RefusalsNameTheFaultAndChangeNothing) {
  struct Case {
    spoilt how;
    std::vector<std::string> args;
    const char* err;
  };
  constexpr char k_no_stations[] =
      "stationctl: cannot read /etc/X11/stations: No such file or "
      "directory\n";
  constexpr char k_no_usbinput[] =
      "stationctl: cannot read /etc/usbinput: No such file or directory "
      "(stationinput writes it on its first run)\n";
  constexpr char k_no_link_dir[] =
      "stationctl: cannot make the links in /etc/X11/Xinput: No such file or "
      "directory; nothing changed\n";
  const Case cases[] = {
      {spoilt::nothing,
       {"assign", "9", "0"},
       "stationctl: DEVICE \"9\": /etc/usbinput has no device 9 (its devices "
       "are 0 to 2)\n"},
      {spoilt::nothing,
       {"assign", "/dev/input/event9", "0"},
       "stationctl: DEVICE \"/dev/input/event9\": no device of /etc/usbinput "
       "has that node\n"},
      {spoilt::nothing,
       {"unassign", "usb-0000:00:1d.0-4.1/input0"},
       "stationctl: DEVICE \"usb-0000:00:1d.0-4.1/input0\": no device of "
       "/etc/usbinput has that USB path\n"},
      {spoilt::nothing,
       {"assign", "0", "2"},
       "stationctl: STATION \"2\": /etc/X11/stations gives 2 stations (0 to "
       "1)\n"},
      {spoilt::nothing,
       {"assign", "0", "one"},
       "stationctl: STATION \"one\" is not a station number\n"},
      {spoilt::nothing,
       {"identify", "5"},
       "stationctl: STATION \"5\": /etc/X11/stations gives 2 stations (0 to "
       "1)\n"},
      {spoilt::no_stations_file, {"status"}, k_no_stations},
      {spoilt::no_stations_file, {"assign", "1", "0"}, k_no_stations},
      {spoilt::no_stations_file, {"unassign", "0"}, k_no_stations},
      {spoilt::no_usbinput, {"status"}, k_no_usbinput},
      {spoilt::no_usbinput, {"assign", "1", "0"}, k_no_usbinput},
      {spoilt::no_usbinput, {"unassign", "0"}, k_no_usbinput},
      {spoilt::read_only_tables,
       {"assign", "1", "0"},
       "stationctl: cannot replace /etc/usbhub (see "
       "/var/log/korvane-start.log); nothing changed\n"},
      {spoilt::read_only_tables,
       {"assign", "2", "1"},
       "stationctl: cannot replace /etc/usbinput (see "
       "/var/log/korvane-start.log); nothing changed\n"},
      // No link could be made: the tables keep what they had, and identify
      // asks for no key press.
      {spoilt::no_link_dir, {"assign", "1", "0"}, k_no_link_dir},
      {spoilt::no_link_dir, {"assign", "2", "1"}, k_no_link_dir},
      {spoilt::no_link_dir, {"unassign", "2"}, k_no_link_dir},
      {spoilt::no_link_dir,
       {"identify", "1", "--timeout", "30"},
       k_no_link_dir},
      {spoilt::no_link_dir, {"identify", "0", "--all"}, k_no_link_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.how) << " "
                                      << ::testing::PrintToString(c.args));
    lay_fresh_root();
    stage_two_stations_after_first_run();
    spoil(c.how);
    const layout_snapshot before = snapshot();
    const run_result r = run_stationctl(c.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(before, snapshot());
  }
  lay_fresh_root();
  stage_two_stations_after_first_run();
  const layout_snapshot before = snapshot();
  const run_result usage = run_stationctl({"assign", "0"});
  EXPECT_EQ(2, usage.status);
  EXPECT_EQ(before, snapshot());
}

// The hub table is written first; when the device table then cannot be
// replaced, the hub table is put back byte for byte.
TEST_F(StationctlRefusals, HubTableIsPutBackWhenTheDeviceTableFails) {
  stage_two_stations_after_first_run();
  constexpr char k_hubs[] =
      "001: Screen=01 Level=01 Len=019 Path=usb-0000:00:1d.0-4.\n"
      "2: Screen=1 Level=1 Len=19 Path=usb-0000:00:1d.0-2.\n";
  write_file("/etc/usbhub", k_hubs);
  ASSERT_EQ(0, ::mkdir("/var/run/tables", 0755));
  write_file("/var/run/tables/usbinput", *read_file("/etc/usbinput"));
  ASSERT_EQ(0, ::unlink("/etc/usbinput"));
  ASSERT_EQ(0, ::symlink("/var/run/tables/usbinput", "/etc/usbinput"));
  remount_read_only("/var/run/tables");
  const layout_snapshot before = snapshot();

  const run_result r = run_stationctl({"assign", "1", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "stationctl: cannot replace /etc/usbinput (see "
      "/var/log/korvane-start.log); nothing changed\n",
      r.err);
  EXPECT_EQ(before, snapshot());
  EXPECT_EQ(k_hubs, read_file("/etc/usbhub"));
}

}  // namespace
}  // namespace station::testing
