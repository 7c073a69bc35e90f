// The real stationinput when the machine works against it: a full /etc, a
// read-only link directory, an unwritable log directory, a table that is a
// symbolic link. The previous station assignment must survive every one.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using MachineFaults = PrivateRootTest;

constexpr char k_previous[] =
    "D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D101(kbd): Bus=03 Dev#=004 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n";

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr)
    return names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  ::closedir(d);
  return names;
}

// Writes until the file system has no block left.
void fill_up(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string chunk(4096, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

TEST_F(MachineFaults, FullEtcKeepsThePreviousTableIntact) {
  const std::string listing = read_test_data("three_stations.devices");
  mount_small_tmpfs("/etc", 64 * 1024);
  ::mkdir("/etc/X11", 0755);
  ::mkdir("/etc/X11/Xinput", 0755);
  write_file("/etc/X11/stations", "3\n");
  write_file("/etc/usbinput", k_previous);
  write_file("/etc/X11/Xinput/configstat", "03:02 02:02 00:00");
  set_device_listing(listing);
  fill_up("/etc/filler");

  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(k_previous, read_file("/etc/usbinput"));
  EXPECT_EQ("03:02 02:02 00:00", read_file("/etc/X11/Xinput/configstat"));
  const std::string log = read_file("/var/log/korvane-start.log").value_or("");
  EXPECT_TRUE(
      has_stamped_line(log, "libvesk-utils: Unable to write /etc/usbinput"))
      << log;
  // No copy of a table that was never written, and no temporary file left.
  EXPECT_FALSE(exists("/var/log/usbinput.log"));
  EXPECT_EQ((std::set<std::string>{"X11", "filler", "usbinput"}),
            names_in("/etc"));
  std::set<std::string> xinput = names_in("/etc/X11/Xinput");
  xinput.erase("configstat");
  for (const std::string& name : xinput)
    EXPECT_TRUE(read_link("/etc/X11/Xinput/" + name).has_value()) << name;
}

// A link directory that takes no link, or none at all, on a first run and
// on a run after a previous table: the run ends with 255, names the
// directory and the reason, and stops before the device table, its log copy
// and the status file. A previous table keeps its stations and its hubs.
TEST_F(MachineFaults, NoLinkAtAllStopsTheRunBeforeTheTables) {
  struct Case {
    const char* what;
    bool previous;
    bool read_only;  // else missing
    const char* err;
  };
  constexpr char k_read_only[] =
      "Error: Unable to make the links in /etc/X11/Xinput: Read-only file "
      "system\n";
  constexpr char k_missing[] =
      "Error: Unable to make the links in /etc/X11/Xinput: No such file or "
      "directory\n";
  const Case cases[] = {
      {"read-only, first run", false, true, k_read_only},
      {"read-only, previous table", true, true, k_read_only},
      {"missing, previous table", true, false, k_missing},
  };
  constexpr char k_hubs[] =
      "001: Screen=00 Level=01 Len=019 Path=usb-0000:00:1d.0-1.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lay_fresh_root();
    stage_sample_machine();
    if (c.previous) {
      write_file("/etc/usbinput", k_previous);
      write_file("/etc/usbhub", k_hubs);
    }
    if (c.read_only) {
      write_file("/etc/X11/Xinput/configstat", "03:02 02:02 00:00");
      remount_read_only("/etc/X11/Xinput");
    } else {
      ASSERT_EQ(0, ::rmdir("/etc/X11/Xinput"));
    }
    const std::set<std::string> xinput = names_in("/etc/X11/Xinput");

    const run_result r = run_stationinput({});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(
        c.previous ? std::optional<std::string>(k_previous) : std::nullopt,
        read_file("/etc/usbinput"));
    EXPECT_EQ(c.previous ? std::optional<std::string>(k_hubs) : std::nullopt,
              read_file("/etc/usbhub"));
    EXPECT_FALSE(exists("/var/log/usbinput.log"));
    EXPECT_EQ(xinput, names_in("/etc/X11/Xinput"));
  }
}

TEST_F(MachineFaults, UnwritableLogDirectorySendsTheLogToStandardError) {
  stage_sample_machine();
  remount_read_only("/var/log");
  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(k_sample_first_usbinput, read_file("/etc/usbinput"));
  // The stamped event line, then the copy of the table and a blank line.
  EXPECT_EQ(std::string(k_sample_first_usbinput) + "\n",
            after_stamped_line(r.err, "libvesk-utils: Create /etc/usbinput"))
      << r.err;
}

TEST_F(MachineFaults, ATableThatIsALinkHasItsTargetReplaced) {
  stage_sample_machine();
  ::mkdir("/etc/station-tables", 0755);
  write_file("/etc/station-tables/usbinput", "");
  ASSERT_EQ(0, ::symlink("station-tables/usbinput", "/etc/usbinput"));
  ASSERT_EQ(1, run_stationinput({}).status);
  EXPECT_EQ("station-tables/usbinput", read_link("/etc/usbinput"));
  EXPECT_EQ(k_sample_first_usbinput, read_file("/etc/station-tables/usbinput"));
}

// A run killed after the new table is written in full but before it takes
// the table's name: the old table is still what /etc/usbinput holds, and the
// next run carries its stations over as if nothing had happened. strace
// delivers the kill at the rename itself.
TEST_F(MachineFaults, ARunKilledBeforeTheRenameLeavesTheOldTable) {
  stage_sample_machine();
  const std::string previous =
      "D101(kbd): Bus=03 Dev#=002 Srn#=02 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n";
  write_file("/etc/usbinput", previous);
  // The run writes each of the 50 link names once, each with a rename, before
  // the table: the 51st rename is the table's.
  const run_result killed = run_program(
      "/usr/bin/strace",
      {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
       "-e", "inject=rename,renameat,renameat2:signal=KILL:when=51",
       STATIONINPUT_BIN});
  ASSERT_EQ(128 + SIGKILL, killed.status) << killed.err;
  EXPECT_EQ(previous, read_file("/etc/usbinput"));
  EXPECT_EQ(50u, xinput_links().size());
  EXPECT_FALSE(exists("/etc/X11/Xinput/configstat"));

  const run_result next = run_stationinput({});
  EXPECT_EQ(1, next.status);
  EXPECT_EQ("", next.err);
  const std::string table = read_file("/etc/usbinput").value_or("");
  EXPECT_NE(std::string::npos,
            table.find("D101(kbd): Bus=03 Dev#=002 Srn#=02 Prot=01 Mouse=00 "
                       "Lev=02 Path=usb-0000:00:1d.0-1.1/input0\n"))
      << table;
  EXPECT_EQ("/dev/input/event2", read_link("/etc/X11/Xinput/keyboard2"));
}

// What each program flushes, by the paths strace shows for the descriptors:
// a boot run flushes each file before its rename and leaves the renames to
// the file system's next commit; an assignment, which a person waits for,
// also makes its renames durable before it says it is done.
std::vector<std::string> flushed_paths(const std::string& program,
                                       const std::vector<std::string>& args) {
  const std::string log = "/var/run/.station-test/fsync.log";
  std::vector<std::string> words = {"-f", "-qq", "-y", "-o", log,
                                    "-e", "trace=fsync,fdatasync", program};
  words.insert(words.end(), args.begin(), args.end());
  const run_result r = run_program("/usr/bin/strace", words);
  EXPECT_NE(127, r.status) << r.err;
  std::vector<std::string> paths;
  std::string text = read_file(log).value_or("");
  for (std::size_t at = text.find('<'); at != std::string::npos;
       at = text.find('<', at + 1)) {
    const std::size_t end = text.find('>', at);
    std::string path = text.substr(at + 1, end - at - 1);
    // A temporary name, "/etc/.usbinput.1234", as its final name.
    const std::size_t slash = path.rfind('/');
    if (path.compare(slash + 1, 1, ".") == 0) {
      const std::size_t dot = path.rfind('.');
      path = path.substr(0, slash + 1) + path.substr(slash + 2, dot - slash - 2);
    }
    paths.push_back(path);
  }
  return paths;
}

TEST_F(MachineFaults, ABootRunFlushesItsFilesAndAnAssignmentItsDirectoriesToo) {
  stage_sample_machine();
  ASSERT_EQ(1, run_stationinput({}).status);
  EXPECT_EQ((std::vector<std::string>{"/etc/usbinput",
                                      "/etc/X11/Xinput/configstat"}),
            flushed_paths(STATIONINPUT_BIN, {}));
  const std::vector<std::string> assign = flushed_paths(
      STATIONCTL_BIN, {"assign", "usb-0000:00:1d.0-2.1/input0", "1"});
  EXPECT_EQ(1u, std::count(assign.begin(), assign.end(), "/etc/usbinput"));
  EXPECT_EQ(1u, std::count(assign.begin(), assign.end(), "/etc"));
}

}  // namespace
}  // namespace station::testing
