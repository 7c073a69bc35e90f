// The real stationctl's status in the private root: the seat layout as
// aligned text, as JSON read back, and as the USB tree of status --tree,
// against the sample listings.
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlStatus = PrivateRootTest;

// The sample machine after a first run, with station 0's keyboard and
// station 1's mouse confirmed by hand.
void stage_two_confirmed() {
  // The first stationinput run is expected to end with status 1, and every assign below needs the
  // /etc/usbinput it writes, so a different status stops the staging here.
  stage_sample_machine();
  ASSERT_EQ(1, run_stationinput({}).status);
  // assign takes the device by its USB path here and by its node on the next line; status later
  // shows event2 as keyboard #1, confirmed on station 0.
  ASSERT_EQ(
      0, run_stationctl({"assign", "usb-0000:00:1d.0-1.1/input0", "0"}).status);
  // mouse1 goes to station 1 and is confirmed there; status then shows mouse #4 with state
  // confirmed.
  ASSERT_EQ(0, run_stationctl({"assign", "/dev/input/mouse1", "1"}).status);
}

// The two confirmed devices, one link spoilt, the touch panel gone and a
// mouse newly plugged in.
void stage_sample_layout() {
  stage_two_confirmed();
  // The old link must go first, because symlink fails with EEXIST while the name is held.
  ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/touch0"));
  // touch0 now points away from the touch panel's node event9, which status prints as "WRONG
  // /dev/input/event3" and JSON reports as link_agrees false.
  ASSERT_EQ(0, ::symlink("/dev/input/event3", "/etc/X11/Xinput/touch0"));
  std::string listing = read_test_data("three_stations.devices");
  // The touch panel's block is found by its bus and vendor header line; 0596 is the vendor the
  // tree shows for the Touch Panel.
  const std::size_t touch = listing.find("I: Bus=0003 Vendor=0596");
  ASSERT_NE(std::string::npos, touch);
  // Erases from the header through the blank line that ends the block: if the header is at 100 and
  // "\n\n" at 180, the length is 180 + 2 - 100 = 82. Device #8 then falls under "NO LONGER LISTED
  // BY THE KERNEL".
  listing.erase(touch, listing.find("\n\n", touch) + 2 - touch);
  // The appended mouse4 block is not in /etc/usbinput, so it appears under "LISTED BY THE KERNEL,
  // NOT IN /etc/usbinput".
  set_device_listing(
      listing + device_block("usb-0000:00:1d.0-2.4/input0", "mouse4 event13"));
}

TEST_F(StationctlStatus, StatusShowsTheSeatLayout) {
  stage_sample_layout();
  const run_result r = run_stationctl({"status"});
  EXPECT_EQ(0, r.status);
  // The wrong link, the missing panel and the unknown mouse are all reported on standard output,
  // with nothing on standard error.
  EXPECT_EQ("", r.err);
  // Each column is padded to its widest entry. A station kind with no device gets a row of dashes
  // marked placeholder, and the wrong link's target fills the LINK column, which leaves no ID or
  // NAME on that row.
  EXPECT_EQ(
      "3 stations\n"
      "configstat: 3 stations (1 assigned), 4 keyboards (1 assigned), 3 mice "
      "(1 assigned)\n"
      "\n"
      "STATION  KIND       #  STATE        NODE                USB PATH      "
      "               LINK                     ID         NAME\n"
      "0        keyboard   1  confirmed    /dev/input/event2   usb-0000:00:1d"
      ".0-1.1/input0  ok                       413c:2107  Station Keyboard 0"
      "\n"
      "0        mouse      2  provisional  /dev/input/mouse0   usb-0000:00:1d"
      ".0-1.2/input0  ok                       046d:c077  Station Mouse 0\n"
      "0        touch      8  provisional  /dev/input/event9   usb-0000:00:1d"
      ".1-1/input0    WRONG /dev/input/event3\n"
      "0        barcode    5  provisional  /dev/input/event6   usb-0000:00:1d"
      ".0-2.3/input0  ok                       05e0:1200  Barcode Scanner\n"
      "0        magreader  9  provisional  /dev/input/event11  usb-0000:00:1d"
      ".0-1.3/input0  ok                       0801:0002  Card Reader\n"
      "1        keyboard   0  provisional  /dev/input/event1   isa0060/serio0"
      "/input0        ok                       0001:0001  AT Translated Set 2"
      " keyboard\n"
      "1        mouse      4  confirmed    /dev/input/mouse1   usb-0000:00:1d"
      ".0-2.2/input0  ok                       046d:c077  Station Mouse 1\n"
      "1        touch      -  -            -                   -             "
      "               placeholder\n"
      "1        barcode    -  -            -                   -             "
      "               placeholder\n"
      "1        magreader  -  -            -                   -             "
      "               placeholder\n"
      "2        keyboard   3  provisional  /dev/input/event4   usb-0000:00:1d"
      ".0-2.1/input0  ok                       413c:2107  Station Keyboard 1"
      "\n"
      "2        mouse      -  -            -                   -             "
      "               placeholder\n"
      "2        touch      -  -            -                   -             "
      "               placeholder\n"
      "2        barcode    -  -            -                   -             "
      "               placeholder\n"
      "2        magreader  -  -            -                   -             "
      "               placeholder\n"
      "\n"
      "HUBS OF /etc/usbhub\n"
      "STATION  HUB                  LEVEL  IN FORCE\n"
      "0        usb-0000:00:1d.0-1.  1      yes\n"
      "\n"
      "OTHER DEVICES OF /etc/usbinput\n"
      "#  KIND      STATION  STATE        NODE               USB PATH        "
      "             ID         NAME\n"
      "6  keyboard  3        provisional  /dev/input/event7  usb-0000:00:1d.0"
      "-3.1/input0  046d:c52b  Wireless Receiver\n"
      "7  mouse     3        provisional  /dev/input/mouse2  usb-0000:00:1d.0"
      "-3.1/input1  046d:c52b  Wireless Receiver\n"
      "\n"
      "LISTED BY THE KERNEL, NOT IN /etc/usbinput\n"
      "KIND   NODE               USB PATH                     ID         NAME"
      "\n"
      "mouse  /dev/input/mouse4  usb-0000:00:1d.0-2.4/input0  046d:c077  devi"
      "ce\n"
      "\n"
      "IN /etc/usbinput, NO LONGER LISTED BY THE KERNEL\n"
      "#  KIND   STATION  STATE        NODE               USB PATH\n"
      "8  touch  0        provisional  /dev/input/event9  usb-0000:00:1d.1-1/"
      "input0\n",
      r.out);
}

TEST_F(StationctlStatus, StatusJsonReadsBack) {
  stage_sample_layout();
  const run_result r = run_stationctl({"status", "--json"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  // parse throws on output that is not JSON, which fails the test.
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(3, doc["station_count"]);
  EXPECT_EQ(nlohmann::json({{"total_stations", 3},
                            {"assigned_stations", 1},
                            {"total_keyboards", 4},
                            {"assigned_keyboards", 1},
                            {"total_mice", 3},
                            {"assigned_mice", 1}}),
            doc["configstat"]);
  const nlohmann::json& stations = doc["stations"];
  // A const json array indexed out of range is not checked, so the count must hold before
  // stations[c.station] is read below.
  ASSERT_EQ(3u, stations.size());
  // Who serves each station, by kind, and whether it is confirmed.
  struct Case {
    int station;
    const char* kind;
    // When path is nullptr, confirmed is not checked.
    const char* path;  // nullptr: no device
    bool confirmed;
    // The link target that JSON reports; station 2's mouse has no device and reports /dev/null.
    const char* target;
    // False only for station 0's touch link, which the staging pointed at event3.
    bool agrees;
  };
  const Case cases[] = {
      {0, "keyboard", "usb-0000:00:1d.0-1.1/input0", true, "/dev/input/event2",
       true},
      {0, "mouse", "usb-0000:00:1d.0-1.2/input0", false, "/dev/input/mouse0",
       true},
      {0, "touch", "usb-0000:00:1d.1-1/input0", false, "/dev/input/event3",
       false},
      {1, "keyboard", "isa0060/serio0/input0", false, "/dev/input/event1",
       true},
      {1, "mouse", "usb-0000:00:1d.0-2.2/input0", true, "/dev/input/mouse1",
       true},
      {2, "mouse", nullptr, false, "/dev/null", true},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's station and kind.
    SCOPED_TRACE(::testing::Message() << c.station << " " << c.kind);
    const nlohmann::json& kind = stations[c.station][c.kind];
    // With no device, the only check is that "device" is null, so no field of it is read.
    if (c.path == nullptr) {
      EXPECT_TRUE(kind["device"].is_null());
    } else {
      EXPECT_EQ(c.path, kind["device"]["path"]);
      EXPECT_EQ(c.confirmed, kind["device"]["confirmed"]);
    }
    EXPECT_EQ(c.target, kind["target"]);
    EXPECT_EQ(c.agrees, kind["link_agrees"]);
  }
  // len is the length of the hub path: "usb-0000:00:1d.0-1." has 19 characters.
  EXPECT_EQ(nlohmann::json::array({{{"station", 0},
                                    {"path", "usb-0000:00:1d.0-1."},
                                    {"level", 1},
                                    {"len", 19},
                                    {"in_force", true}}}),
            stations[0]["hubs"]);
  // A station without a hub gets an empty array, not null.
  EXPECT_EQ(nlohmann::json::array(), stations[1]["hubs"]);
  // Checked before [0] is read. The two entries are the receiver's keyboard #6 and mouse #7, both
  // on station 3.
  ASSERT_EQ(2u, doc["other_devices"].size());
  EXPECT_EQ(6, doc["other_devices"][0]["index"]);
  // Only the mouse plugged in after the run is listed here, under the name "device" that its block
  // carries.
  EXPECT_EQ(nlohmann::json::array({{{"kind", "mouse"},
                                    {"node", "/dev/input/mouse4"},
                                    {"path", "usb-0000:00:1d.0-2.4/input0"},
                                    {"name", "device"},
                                    {"vendor_product", "046d:c077"}}}),
            doc["kernel"]["not_in_table"]);
  // What the kernel calls a device, for a blacklist line; nothing for one
  // it no longer lists.
  EXPECT_EQ("Station Keyboard 0", stations[0]["keyboard"]["device"]["name"]);
  EXPECT_EQ("413c:2107", stations[0]["keyboard"]["device"]["vendor_product"]);
  // The touch panel, gone from the listing, has no kernel name to report.
  EXPECT_TRUE(doc["kernel"]["not_listed"][0]["name"].is_null());
  ASSERT_EQ(1u, doc["kernel"]["not_listed"].size());
  EXPECT_EQ("usb-0000:00:1d.1-1/input0",
            doc["kernel"]["not_listed"][0]["path"]);
}

// A terminal of the private root's own: a fresh instance of the pseudo
// terminal file system on /dev/pts, gone with the root's /dev.
void mount_private_terminals() {
  // mkdir fails if /dev/pts already exists, so the mount always goes onto a fresh directory.
  ASSERT_EQ(0, ::mkdir("/dev/pts", 0755));
  // newinstance gives this root a pts instance of its own, with its own ptmx. ptmxmode=0666 lets
  // that ptmx be opened.
  ASSERT_EQ(0, ::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                       "newinstance,ptmxmode=0666,mode=0620"))
      << std::strerror(errno);
}

// Runs stationctl with a terminal as its standard output; what it wrote.
std::string run_on_terminal(const std::vector<std::string>& args,
                            const char* no_color) {
  // ptmx is opened inside the new instance, so the pair belongs to this root's terminals. O_NOCTTY
  // keeps the test process from taking it as its controlling terminal.
  const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0) << std::strerror(errno);
  // The slave cannot be opened until grantpt and unlockpt have both succeeded.
  EXPECT_EQ(0, ::grantpt(master));
  EXPECT_EQ(0, ::unlockpt(master));
  const char* name = ::ptsname(master);
  // If ptsname fails, the name is empty and the child's open of the slave fails.
  const std::string terminal = name != nullptr ? name : "";
  // The program name comes first, ahead of the arguments.
  std::vector<std::string> words{"stationctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = exec_argv(words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only standard output becomes the terminal, while standard error stays with the test.
    const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ::dup2(slave, 1);
    // NO_COLOR is set or removed explicitly, so the test's own environment cannot decide whether
    // colour appears.
    if (no_color != nullptr)
      ::setenv("NO_COLOR", no_color, 1);
    else
      ::unsetenv("NO_COLOR");
    ::execv(STATIONCTL_BIN, argv.data());
    ::_exit(127);
  }
  // The child is waited for before the master is read, so all its output is already held there.
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string out;
  char buffer[4096];
  ssize_t n;
  // A poll timeout of 0 never waits: reading stops as soon as nothing is buffered, instead of
  // blocking on the master.
  pollfd fd{master, POLLIN, 0};
  while (::poll(&fd, 1, 0) > 0 &&
         (n = ::read(master, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  // If execv fails, the child exits with 127 and this check fails.
  EXPECT_EQ(0, WEXITSTATUS(status));
  return out;
}

// The sample machine with station 0's keyboard confirmed, its hub
// recorded, and a mouse plugged in since the run.
void stage_sample_tree() {
  // Unlike stage_sample_layout, this keeps the touch panel and its link as the run left them.
  stage_two_confirmed();
  set_device_listing(
      read_test_data("three_stations.devices") +
      device_block("usb-0000:00:1d.0-2.4/input0", "mouse4 event13"));
}

TEST_F(StationctlStatus, StatusTreeShowsTheSampleMachine) {
  stage_sample_tree();
  const run_result r = run_stationctl({"status", "--tree"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  // Ports are shown relative to their parent. A device with two interfaces, such as the receiver
  // on 3.1, gets a node of its own with /input0 and /input1 beneath it. Devices not on USB are
  // listed apart.
  EXPECT_EQ(
      "usb-0000:00:1d.0\n"
      "|-- 1  hub of station 0\n"
      "|   |-- 1.1/input0   keyboard   #1  /dev/input/event2   station 0  con"
      "firmed             413c:2107  Station Keyboard 0\n"
      "|   |-- 1.2/input0   mouse      #2  /dev/input/mouse0   station 0  pro"
      "visional           046d:c077  Station Mouse 0\n"
      "|   `-- 1.3/input0   magreader  #9  /dev/input/event11  station 0  pro"
      "visional           0801:0002  Card Reader\n"
      "|-- 2  hub\n"
      "|   |-- 2.1/input0   keyboard   #3  /dev/input/event4   station 2  pro"
      "visional           413c:2107  Station Keyboard 1\n"
      "|   |-- 2.2/input0   mouse      #4  /dev/input/mouse1   station 1  con"
      "firmed             046d:c077  Station Mouse 1\n"
      "|   |-- 2.3/input0   barcode    #5  /dev/input/event6   station 0  pro"
      "visional           05e0:1200  Barcode Scanner\n"
      "|   `-- 2.4/input0   mouse      -   /dev/input/mouse4   -          not"
      " in /etc/usbinput  046d:c077  device\n"
      "`-- 3  hub\n"
      "    `-- 3.1\n"
      "        |-- /input0  keyboard   #6  /dev/input/event7   station 3  pro"
      "visional           046d:c52b  Wireless Receiver\n"
      "        `-- /input1  mouse      #7  /dev/input/mouse2   station 3  pro"
      "visional           046d:c52b  Wireless Receiver\n"
      "usb-0000:00:1d.1\n"
      "`-- 1/input0         touch      #8  /dev/input/event9   station 0  pro"
      "visional           0596:0001  Touch Panel\n"
      "\n"
      "NOT ON USB\n"
      "isa0060/serio0/input0  keyboard  #0  /dev/input/event1  station 1  pro"
      "visional  0001:0001  AT Translated Set 2 keyboard\n",
      r.out);
  // Colour on a terminal, none when NO_COLOR is set or the output piped.
  mount_private_terminals();
  // \033[32m is the ANSI escape for green.
  const std::string coloured = run_on_terminal({"status", "--tree"}, nullptr);
  EXPECT_NE(std::string::npos, coloured.find("\033[32m")) << coloured;
  EXPECT_EQ(std::string::npos,
            run_on_terminal({"status", "--tree"}, "1").find('\033'));
  // run_stationctl's output is not a terminal, so the plain run carries no escape at all.
  EXPECT_EQ(std::string::npos, r.out.find('\033'));
}

// Keyboards on the root ports of a PCI card and everything else on one
// shared hub: no hub can serve a station, the tree still shows who is where.
TEST_F(StationctlStatus, StatusTreeShowsASharedHub) {
  // Two stations, with the override table installed as USBINPUTTABLE.
  write_file("/etc/X11/stations", "2\n");
  write_file("/opt/korvane/bin/USBINPUTTABLE",
             read_test_data("override.table"));
  set_device_listing(read_test_data("shared_hub.devices"));
  // The first run of stationinput is expected to end with status 1.
  ASSERT_EQ(1, run_stationinput({}).status);
  // Confirms Desk Keyboard B (event3) on station 0, then the Touch Panel (event6) on station 1.
  ASSERT_EQ(0, run_stationctl({"assign", "/dev/input/event3", "0"}).status);
  ASSERT_EQ(0, run_stationctl({"assign", "/dev/input/event6", "1"}).status);
  const run_result r = run_stationctl({"status", "--tree"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  // Both keyboards sit on root ports 1 and 2 of usb-0000:05:00.0, so no node is marked as a
  // station's hub. Ports sort by number, which puts 3.10 after 3.4 where a text sort would put it
  // before 3.2.
  EXPECT_EQ(
      "usb-0000:00:14.0\n"
      "`-- 4\n"
      "    |-- /input0           keyboard   #8  /dev/input/event9  station 3 "
      " provisional  046d:c52b  Wireless Receiver\n"
      "    `-- /input1           mouse      #9  /dev/input/mouse3  station 3 "
      " provisional  046d:c52b  Wireless Receiver\n"
      "usb-0000:05:00.0\n"
      "|-- 1/input0              keyboard   #1  /dev/input/event2  station 1 "
      " provisional  413c:2107  Desk Keyboard A\n"
      "|-- 2/input0              keyboard   #2  /dev/input/event3  station 0 "
      " confirmed    413c:2107  Desk Keyboard B\n"
      "`-- 3  hub\n"
      "    |-- 3.1/input0        mouse      #3  /dev/input/mouse0  station 0 "
      " provisional  046d:c077  Desk Mouse A\n"
      "    |-- 3.2/input0        mouse      #4  /dev/input/mouse1  station 1 "
      " provisional  046d:c077  Desk Mouse B\n"
      "    |-- 3.4  hub\n"
      "    |   |-- 3.4.1/input0  touch      #5  /dev/input/event6  station 1 "
      " confirmed    0596:0001  Touch Panel\n"
      "    |   `-- 3.4.2/input0  barcode    #6  /dev/input/event7  station 0 "
      " provisional  05e0:1200  Barcode Scanner\n"
      "    `-- 3.10/input0       magreader  #7  /dev/input/event8  station 0 "
      " provisional  0801:0002  Card Reader\n"
      "\n"
      "NOT ON USB\n"
      "isa0060/serio0/input0  keyboard  #0  /dev/input/event1  station 2  pro"
      "visional  0001:0001  AT Translated Set 2 keyboard\n",
      r.out);
}

}  // namespace
}  // namespace station::testing
