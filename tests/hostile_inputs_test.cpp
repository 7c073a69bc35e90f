// Inputs an attacker or an unlucky administrator can leave behind: a FIFO or
// a link to /dev/zero where a file is read, a table that is a link to
// nowhere, a pid file whose pid is init's or a later program's. Every run
// here has a deadline of its own, so a run that hangs or fills memory fails
// its test instead of stopping the suite.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

namespace fs = std::filesystem;

// Far above what any of these runs takes, far below what a run reading
// /dev/zero whole would need to exhaust the machine.
constexpr int k_deadline_seconds = 10;

run_result run_within(const char* program, const std::vector<std::string>& args,
                      const char* argv0) {
  return run_program_within(k_deadline_seconds, program, args, argv0);
}

// What a run may change, read without following a FIFO or a device.
struct machine_state {
  std::map<std::string, std::string> links;
  std::optional<std::string> usbinput, usbhub, configstat;
  bool operator==(const machine_state&) const = default;
};

std::optional<std::string> read_if_regular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return read_file(path);
}

machine_state snapshot() {
  return {xinput_links(), read_if_regular("/etc/usbinput"),
          read_if_regular("/etc/usbhub"),
          read_if_regular("/etc/X11/Xinput/configstat")};
}

// The sample machine after a first run and a second one that confirmed
// nothing, with a hub table of station 1.
void stage_previous_run() {
  stage_sample_machine();
  ASSERT_EQ(1, run_within(STATIONINPUT_BIN, {}, "stationinput").status);
  write_file("/etc/usbhub",
             "001: Screen=01 Level=01 Len=018 Path=usb-0000:00:1d.0-2\n");
}

enum class fault { fifo, zero_link };

void lay_fault(const std::string& path, fault kind) {
  fs::remove(path);
  if (kind == fault::fifo)
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)) << path;
  else
    ASSERT_EQ(0, ::symlink("/dev/zero", path.c_str())) << path;
}

const char* name_of(fault kind) {
  return kind == fault::fifo ? "a FIFO" : "a link to /dev/zero";
}

std::string refusal(const std::string& path) {
  return "Error: Unable to read " + path + ": not a regular file\n";
}

// The lines of a standard error that name a refused file.
std::string refusal_lines(const std::string& err) {
  std::string lines;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = std::min(err.find('\n', at), err.size());
    if (err.compare(at, 7, "Error: ") == 0)
      lines += err.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return lines;
}

using HostileInputs = PrivateRootTest;

TEST_F(HostileInputs, StationinputRefusesEveryInputThatIsNoRegularFile) {
  struct Case {
    std::string path;
    bool run_goes_on;   // else it stops before writing anything
    std::string extra;  // what follows the refusal on standard error
  };
  const std::string kept =
      "Error: /etc/usbinput is there but cannot be "
      "read; nothing changed\n";
  const Case cases[] = {
      {"/etc/X11/stations", false, ""},
      {"/opt/korvane/bin/USBINPUTTABLE", true, ""},
      {"/etc/korvane/input-blacklist", true, ""},
      {"/etc/usbinput", false, kept},
      {"/etc/usbhub", true, ""},
  };
  for (const fault kind : {fault::fifo, fault::zero_link}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + " as " + name_of(kind));
      lay_fresh_root();
      stage_previous_run();
      lay_fault(c.path, kind);
      const machine_state before = snapshot();
      const run_result r = run_within(STATIONINPUT_BIN, {}, "stationinput");
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(refusal(c.path) + c.extra, r.err);
      if (!c.run_goes_on) {
        EXPECT_TRUE(before == snapshot());
      }
      struct stat st {};
      ASSERT_EQ(0, ::lstat(c.path.c_str(), &st));
      EXPECT_EQ(kind == fault::fifo, S_ISFIFO(st.st_mode));
    }
  }
}

TEST_F(HostileInputs, StationinputRefusesAListingOrAttributeOfNoRegularFile) {
  for (const fault kind : {fault::fifo, fault::zero_link}) {
    SCOPED_TRACE(name_of(kind));
    lay_fresh_root();
    stage_previous_run();
    lay_fault("/var/run/.station-test/node", kind);
    set_device_listing_node("/var/run/.station-test/node");
    const machine_state before = snapshot();
    const run_result r = run_within(STATIONINPUT_BIN, {}, "stationinput");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(refusal("/proc/bus/input/devices"), r.err);
    EXPECT_TRUE(before == snapshot());
  }
  // The Phys attribute sysfs gives a node, which only the kernel serves on a
  // real machine: read without blocking and up to the bound, it gives no
  // Phys (a FIFO reads empty) or too much, and its device is refused; the
  // others are taken.
  for (const fault kind : {fault::fifo, fault::zero_link}) {
    SCOPED_TRACE(name_of(kind));
    lay_fresh_root();
    write_file("/etc/X11/stations", "2\n");
    set_device_listing(device_block("usb-a-1/input0", "kbd event1") +
                       device_block("usb-a-2/input0", "kbd event2"));
    add_sysfs_input(1, "usb-a-1/input0", {"event1"});
    add_sysfs_input(2, "usb-a-2/input0", {"event2"});
    lay_fault("/sys/class/input/input2/phys", kind);
    const run_result r = run_within(STATIONINPUT_BIN, {}, "stationinput");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(1, r.status);
    const std::string read_error =
        kind == fault::fifo ? ""
                            : "Error: Unable to read "
                              "/sys/class/input/event2/device/phys: larger "
                              "than 1048576 bytes\n";
    EXPECT_EQ(read_error +
                  "Refused input device Phys=usb-a-2/input0: event2 does "
                  "not belong to it\n",
              r.err);
    EXPECT_EQ("/dev/input/event1", read_link("/etc/X11/Xinput/keyboard0"));
    EXPECT_EQ("/dev/input/null", read_link("/etc/X11/Xinput/keyboard1"));
  }
}

TEST_F(HostileInputs, StationctlReadsNothingThatIsNoRegularFile) {
  const std::string devpath =
      "/devices/pci0000:00/0000:00:1d.0/usb2/2-2/2-2.3/2-2.3:1.0/input/input7";
  const char* const paths[] = {"/etc/X11/stations", "/etc/usbinput",
                               "/etc/usbhub", "/etc/X11/Xinput/configstat",
                               "/opt/korvane/bin/USBINPUTTABLE"};
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"lookup", devpath}, {"lookup", "--udev", devpath}};
  for (const fault kind : {fault::fifo, fault::zero_link}) {
    for (const std::string path : paths) {
      for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(path + " as " + name_of(kind) + ", " + args.back());
        lay_fresh_root();
        stage_previous_run();
        lay_fault(path, kind);
        const run_result r = run_within(STATIONCTL_BIN, args, "stationctl");
        ASSERT_FALSE(r.timed_out);
        // A command that needs the file names it, with the true reason (the
        // stale errno of a later call never stands in for it);
        // one that does not, such as a lookup without the station count,
        // passes it by.
        if (r.err.find(path) == std::string::npos) {
          EXPECT_EQ(std::string::npos, r.err.find("Unable to read")) << r.err;
          EXPECT_EQ(std::string::npos, r.err.find("cannot read")) << r.err;
        } else {
          const std::string needed =
              "stationctl: cannot read " + path + ": not a regular file\n";
          EXPECT_TRUE(r.err.find(refusal(path)) != std::string::npos ||
                      r.err.find(needed) != std::string::npos)
              << r.err;
          EXPECT_EQ(std::string::npos, r.err.find(": Success")) << r.err;
        }
      }
      // What the udev rules run reads the same files for udev's worker,
      // which must never wait on a FIFO: it answers as stationctl does and
      // names the same refused files; why there is no station each says
      // in its own words.
      for (const char* question : {"--udev", "--seat"}) {
        SCOPED_TRACE(path + " as " + name_of(kind) + ", station_id " + question);
        lay_fresh_root();
        stage_previous_run();
        lay_fault(path, kind);
        const run_result rule =
            run_within(STATION_ID_BIN, {question, devpath}, "station_id");
        ASSERT_FALSE(rule.timed_out);
        const run_result ctl = run_within(
            STATIONCTL_BIN, {"lookup", question, devpath}, "stationctl");
        EXPECT_EQ(ctl.status, rule.status);
        EXPECT_EQ(ctl.out, rule.out);
        EXPECT_EQ(refusal_lines(ctl.err), refusal_lines(rule.err));
      }
    }
  }
}

// Decision of the first run: only a table whose name is not there at all.
TEST_F(HostileInputs, ATableThatIsThereButCannotBeReadChangesNothing) {
  const std::map<std::string, std::function<void()>> lays = {
      {"a link to nowhere",
       [] { ASSERT_EQ(0, ::symlink("/mnt/late/usbinput", "/etc/usbinput")); }},
      {"a link loop",
       [] { ASSERT_EQ(0, ::symlink("/etc/usbinput", "/etc/usbinput")); }},
  };
  for (const auto& [what, lay] : lays) {
    SCOPED_TRACE(what);
    lay_fresh_root();
    stage_previous_run();
    const std::optional<std::string> hubs = read_file("/etc/usbhub");
    fs::remove("/etc/usbinput");
    lay();
    const std::optional<std::string> link = read_link("/etc/usbinput");
    const machine_state before = snapshot();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-u"}, {"-r"}}) {
      const run_result r = run_within(STATIONINPUT_BIN, args, "stationinput");
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(1, r.status);
      EXPECT_NE(std::string::npos,
                r.err.find("Error: /etc/usbinput is there but cannot be read; "
                           "nothing changed\n"))
          << r.err;
      EXPECT_TRUE(before == snapshot());
      EXPECT_EQ(hubs, read_file("/etc/usbhub"));
      EXPECT_EQ(link, read_link("/etc/usbinput"));
    }
  }
}

}  // namespace
}  // namespace station::testing
