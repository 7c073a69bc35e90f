// The real stationinput run again over its own previous table: stations are
// carried over by USB location, new devices join by hub, and -u touches only
// the status file.
#include <sys/stat.h>
#include <unistd.h>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using SecondRun = PrivateRootTest;

// Three station keyboards on hubs at ports 1 to 3 of one controller, two
// station mice, and a mouse on a second controller that belongs nowhere.
const std::string k_three_stations =
    device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
    device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event3") +
    device_block("usb-0000:00:1d.0-3.1/input0", "sysrq kbd leds event4") +
    device_block("usb-0000:00:1d.0-1.2/input0", "mouse0 event5") +
    device_block("usb-0000:00:1d.0-2.2/input0", "mouse1 event6") +
    device_block("usb-0000:00:1d.1-1/input0", "mouse2 event7");

// The five station devices, confirmed.
const std::string k_station_devices =
    "D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D101(kbd): Bus=03 Dev#=003 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n"
    "D102(kbd): Bus=03 Dev#=004 Srn#=02 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-3.1/input0\n"
    "D103(mse): Bus=03 Dev#=005 Srn#=00 Prot=02 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.2/input0\n"
    "D104(mse): Bus=03 Dev#=006 Srn#=01 Prot=02 Mouse=01 Lev=02 "
    "Path=usb-0000:00:1d.0-2.2/input0\n";
const std::string k_confirmed =
    k_station_devices +
    "D005(mse): Bus=03 Dev#=007 Srn#=02 Prot=02 Mouse=02 Lev=01 "
    "Path=usb-0000:00:1d.1-1/input0\n";

constexpr char k_station_hubs[] =
    "001: Screen=00 Level=01 Len=019 Path=usb-0000:00:1d.0-1.\n"
    "002: Screen=01 Level=01 Len=019 Path=usb-0000:00:1d.0-2.\n"
    "003: Screen=02 Level=01 Len=019 Path=usb-0000:00:1d.0-3.\n";

void stage_three_stations() {
  write_file("/etc/X11/stations", "3\n");
  set_device_listing(k_three_stations);
  write_file("/etc/usbinput", k_confirmed);
  write_file("/etc/usbhub", k_station_hubs);
}

// A mouse newly plugged into station 2's hub between two runs takes station
// 2, confirmed; the unconfirmed mouse that held 2 takes the new one's number.
TEST_F(SecondRun, NewMouseOnAStationHubJoinsThatStation) {
  stage_three_stations();
  ASSERT_EQ(1, run_stationinput({}).status);
  EXPECT_EQ(k_confirmed, read_file("/etc/usbinput"));
  EXPECT_EQ("03:03 03:03 03:02", read_file("/etc/X11/Xinput/configstat"));

  set_device_listing(
      k_three_stations +
      device_block("usb-0000:00:1d.0-3.2/input0", "mouse3 event8"));
  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(k_station_devices +
                "D005(mse): Bus=03 Dev#=007 Srn#=03 Prot=02 Mouse=02 Lev=01 "
                "Path=usb-0000:00:1d.1-1/input0\n"
                "D106(mse): Bus=03 Dev#=008 Srn#=02 Prot=02 Mouse=03 Lev=02 "
                "Path=usb-0000:00:1d.0-3.2/input0\n",
            read_file("/etc/usbinput"));
  EXPECT_EQ("03:03 03:03 04:03", read_file("/etc/X11/Xinput/configstat"));
  EXPECT_EQ("/dev/input/mouse3", read_link("/etc/X11/Xinput/mouse2"));
  EXPECT_EQ("/dev/input/mouse2", read_link("/etc/X11/Xinput/mouse3"));
  EXPECT_EQ("/dev/input/event4", read_link("/etc/X11/Xinput/keyboard2"));
  // The hub table is read, never written.
  EXPECT_EQ(k_station_hubs, read_file("/etc/usbhub"));
}

// Whatever order the kernel lists the devices in, each keeps its station.
TEST_F(SecondRun, StationsSurviveAChangeOfKernelOrder) {
  stage_three_stations();
  std::string reversed;
  for (const auto* phys_handlers : {"usb-0000:00:1d.1-1/input0|mouse0 event2",
                                    "usb-0000:00:1d.0-2.2/input0|mouse1 event3",
                                    "usb-0000:00:1d.0-1.2/input0|mouse2 event4",
                                    "usb-0000:00:1d.0-3.1/input0|kbd event5",
                                    "usb-0000:00:1d.0-2.1/input0|kbd event6",
                                    "usb-0000:00:1d.0-1.1/input0|kbd event7"}) {
    const std::string s = phys_handlers;
    reversed +=
        device_block(s.substr(0, s.find('|')), s.substr(s.find('|') + 1));
  }
  set_device_listing(reversed);
  ASSERT_EQ(1, run_stationinput({}).status);
  EXPECT_EQ(
      "D000(mse): Bus=03 Dev#=002 Srn#=02 Prot=02 Mouse=00 Lev=01 "
      "Path=usb-0000:00:1d.1-1/input0\n"
      "D101(mse): Bus=03 Dev#=003 Srn#=01 Prot=02 Mouse=01 Lev=02 "
      "Path=usb-0000:00:1d.0-2.2/input0\n"
      "D102(mse): Bus=03 Dev#=004 Srn#=00 Prot=02 Mouse=02 Lev=02 "
      "Path=usb-0000:00:1d.0-1.2/input0\n"
      "D103(kbd): Bus=03 Dev#=005 Srn#=02 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-3.1/input0\n"
      "D104(kbd): Bus=03 Dev#=006 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n"
      "D105(kbd): Bus=03 Dev#=007 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n",
      read_file("/etc/usbinput"));
  EXPECT_EQ("/dev/input/event7", read_link("/etc/X11/Xinput/keyboard0"));
  EXPECT_EQ("/dev/input/mouse2", read_link("/etc/X11/Xinput/mouse0"));
}

struct file_identity {
  ino_t inode;
  timespec mtime;
};
file_identity identify(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
  return {st.st_ino, st.st_mtim};
}
bool same(const file_identity& a, const file_identity& b) {
  return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// With -u and a previous table only the status file is written: the table,
// the hub table and every link keep their very inodes, and a link that is
// missing is not made again, with -r or without.
TEST_F(SecondRun, UpdateOnlyRewritesNothingButTheStatusFile) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-u"}, {"-u", "-r"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    lay_fresh_root();
    stage_three_stations();
    ASSERT_EQ(1, run_stationinput({}).status);
    set_device_listing(
        k_three_stations +
        device_block("usb-0000:00:1d.0-3.2/input0", "mouse3 event8"));
    ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/keyboard1"));
    const std::vector<std::string> kept = {"/etc/usbinput",
                                           "/etc/usbhub",
                                           "/etc/X11/Xinput/keyboard0",
                                           "/etc/X11/Xinput/mouse2",
                                           "/etc/X11/Xinput/mouse3",
                                           "/var/log/usbinput.log"};
    std::vector<file_identity> before;
    for (const std::string& path : kept)
      before.push_back(identify(path));
    const auto links_before = xinput_links();

    const run_result r = run_stationinput(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.err);
    for (std::size_t i = 0; i < kept.size(); ++i)
      EXPECT_TRUE(same(before[i], identify(kept[i]))) << kept[i];
    EXPECT_EQ(links_before, xinput_links());
    EXPECT_FALSE(exists("/etc/X11/Xinput/keyboard1"));
    EXPECT_EQ(k_confirmed, read_file("/etc/usbinput"));
    EXPECT_EQ(k_station_hubs, read_file("/etc/usbhub"));
    // The counts are those of this run: the new mouse joined station 2.
    EXPECT_EQ("03:03 03:03 04:03", read_file("/etc/X11/Xinput/configstat"));
  }
}

// Two keyboards whose kernel numbers are swapped against the previous run
// both end on their previous stations, confirmed.
TEST_F(SecondRun, SwappedKeyboardsReturnToTheirStations) {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(device_block("usb-0000:00:1d.0-1/input0", "kbd event2") +
                     device_block("usb-0000:00:1d.0-2/input0", "kbd event3"));
  write_file("/etc/usbinput",
             "D100(kbd): Bus=03 Dev#=009 Srn#=01 Prot=01 Mouse=00 Lev=01 "
             "Path=usb-0000:00:1d.0-1/input0\n"
             "D101(kbd): Bus=03 Dev#=008 Srn#=00 Prot=01 Mouse=00 Lev=01 "
             "Path=usb-0000:00:1d.0-2/input0\n");
  ASSERT_EQ(1, run_stationinput({}).status);
  EXPECT_EQ(
      "D100(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=01 "
      "Path=usb-0000:00:1d.0-1/input0\n"
      "D101(kbd): Bus=03 Dev#=003 Srn#=00 Prot=01 Mouse=00 Lev=01 "
      "Path=usb-0000:00:1d.0-2/input0\n",
      read_file("/etc/usbinput"));
  EXPECT_EQ("/dev/input/event3", read_link("/etc/X11/Xinput/keyboard0"));
  EXPECT_EQ("/dev/input/event2", read_link("/etc/X11/Xinput/keyboard1"));
  EXPECT_EQ("02:02 02:02 00:00", read_file("/etc/X11/Xinput/configstat"));
}

}  // namespace
}  // namespace station::testing
