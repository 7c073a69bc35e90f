// Stations as seats of the login manager, with the real programs in the
// private root: the switch, the lookup the udev rule asks, which devices
// udev is told of again when seats move (through the uevent files of a
// small sysfs), and what status and check say of the seats.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "private_root.h"
#include "sysfs_fixture.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using SeatsSwitch = PrivateRootTest;
using SeatsAnnounced = PrivateRootTest;
using SeatsLookup = PrivateRootTest;
using SeatsShown = PrivateRootTest;

const std::string k_bus = "/devices/pci0000:00/0000:00:1d.0/usb2";
const std::string k_hub1 = k_bus + "/2-1";
const std::string k_hub2 = k_bus + "/2-2";
const std::string k_hub3 = k_bus + "/2-3";
const std::string k_console = "/devices/platform/i8042/serio0/input/input1";

std::string input_below(const std::string& usb_device, int number) {
  const std::string name = usb_device.substr(usb_device.rfind('/') + 1);
  return usb_device + "/" + name + ":1.0/0003:046D:C31C.000" +
         std::to_string(number) + "/input/input" + std::to_string(number);
}

const std::string k_kbd1_input = input_below(k_hub1 + "/2-1.1", 5);
const std::string k_kbd2_input = input_below(k_hub2 + "/2-2.1", 6);
const std::string k_kbd3_input = input_below(k_hub3 + "/2-3.1", 7);
const std::string k_mouse_input = input_below(k_hub1 + "/2-1.2", 8);
const std::string k_adapter = k_hub1 + "/2-1.4/2-1.4.1";

constexpr char k_kbd3_block_phys[] = "usb-0000:00:1d.0-3.1/input0";

// The sysfs of three station hubs on one controller: a keyboard on each,
// a mouse on hub 1, and below hub 1 a further hub with a display adapter
// (USB device, interface, DRM card); hub 2's port links to hub 1, as sysfs
// links a port to its peer. The console keyboard is on no hub.
class seated_machine {
 public:
  seated_machine() {
    usb(k_bus);
    usb(k_hub1);
    keyboard(k_hub1 + "/2-1.1", 5, "usb-0000:00:1d.0-1.1/input0", {"event2"});
    keyboard(k_hub1 + "/2-1.2", 8, "usb-0000:00:1d.0-1.2/input0",
             {"event5", "mouse0"});
    usb(k_hub1 + "/2-1.4");
    usb(k_adapter);
    usb(k_adapter + "/2-1.4.1:1.0");
    device(k_adapter + "/2-1.4.1:1.0/drm/card1");
    usb(k_hub2);
    device(k_hub2 + "/2-2:1.0/2-2-port1");
    std::filesystem::create_symlink(
        "/sys" + k_hub1, "/sys" + k_hub2 + "/2-2:1.0/2-2-port1/peer");
    keyboard(k_hub2 + "/2-2.1", 6, "usb-0000:00:1d.0-2.1/input0", {"event3"});
    usb(k_hub3);
    keyboard(k_hub3 + "/2-3.1", 7, k_kbd3_block_phys, {"event4"});
    input(k_console, "isa0060/serio0/input0", {"event1"});
  }

  // Every device laid at or below one of `roots`, sorted.
  std::vector<std::string> below(
      std::initializer_list<std::string> roots) const {
    std::vector<std::string> found;
    for (const std::string& device : devices_) {
      for (const std::string& root : roots) {
        if (device == root || device.starts_with(root + "/"))
          found.push_back(device);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  void usb(const std::string& devpath) {
    add_usb_device(devpath);
    devices_.push_back(devpath);
  }
  void device(const std::string& devpath) {
    add_sysfs_device(devpath);
    devices_.push_back(devpath);
  }
  void input(const std::string& devpath, std::string_view phys,
             const std::vector<std::string>& nodes) {
    add_input_device(devpath, phys, nodes);
    devices_.push_back(devpath);
    for (const std::string& node : nodes)
      devices_.push_back(devpath + "/" + node);
  }
  // A USB device with its interface and its input device.
  void keyboard(const std::string& devpath, int number, std::string_view phys,
                const std::vector<std::string>& nodes) {
    usb(devpath);
    const std::string name = devpath.substr(devpath.rfind('/') + 1);
    usb(devpath + "/" + name + ":1.0");
    input(input_below(devpath, number), phys, nodes);
  }

  std::vector<std::string> devices_;
};

std::string kernel_listing(bool with_kbd3) {
  return device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
         device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event3") +
         (with_kbd3 ? device_block(k_kbd3_block_phys, "sysrq kbd leds event4")
                    : "") +
         device_block("usb-0000:00:1d.0-1.2/input0", "mouse0 event5");
}

// Three stations, each keyboard confirmed with its hub and the mouse joined
// to station 0 by its hub; nothing seated yet.
void stage_stations() {
  write_file("/etc/X11/stations", "3\n");
  set_device_listing(kernel_listing(true));
  ASSERT_EQ(1, run_stationinput({}).status);
  for (const auto& [node, station] : {std::pair{"/dev/input/event2", "0"},
                                      std::pair{"/dev/input/event3", "1"},
                                      std::pair{"/dev/input/event4", "2"}}) {
    const run_result r = run_stationctl({"assign", node, station});
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_EQ(std::string::npos, r.out.find("re-announced")) << r.out;
  }
  ASSERT_EQ(1, run_stationinput({}).status);
}

std::string reannounced(std::size_t count) {
  return "re-announced " + std::to_string(count) +
         " devices to udev for their seats\n";
}

constexpr char k_seats_on[] =
    "seats: on; station N is the login manager's seat seatN "
    "(/etc/stationinput/seats written)\n";
constexpr char k_seats_off[] =
    "seats: off; the stations are no seats of the login manager "
    "(/etc/stationinput/seats removed)\n";

mode_t mode_of(const char* path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(path, &st)) << path;
  return st.st_mode & 07777;
}

// On and off each tell udev of every device of a station hub and of the
// input devices the table seats (the console keyboard has no station), and
// each is said once: a second time changes nothing and tells nobody.
TEST_F(SeatsSwitch, OnAndOffTellUdevOfEveryDeviceOfAStation) {
  const seated_machine machine;
  stage_stations();
  const std::vector<std::string> seated =
      machine.below({k_hub1, k_hub2, k_hub3});
  EXPECT_EQ(std::vector<std::string>(), announced_devices());

  const mode_t old_mask = ::umask(077);
  const run_result on = run_stationctl({"seats", "on"});
  ::umask(old_mask);
  EXPECT_EQ(0, on.status);
  EXPECT_EQ("", on.err);
  EXPECT_EQ(k_seats_on + reannounced(seated.size()), on.out);
  EXPECT_EQ(seated, announced_devices());
  EXPECT_EQ(
      "# While this file exists, each station is a seat of the login "
      "manager:\n"
      "# station 0 is seat0, station N is seatN (72-stations-seats.rules).\n"
      "# stationctl seats off removes it.\n",
      read_file("/etc/stationinput/seats"));
  EXPECT_EQ(0755u, mode_of("/etc/stationinput"));
  EXPECT_EQ(0644u, mode_of("/etc/stationinput/seats"));

  forget_announcements();
  const run_result again = run_stationctl({"seats", "on"});
  EXPECT_EQ(0, again.status);
  EXPECT_EQ("seats: on already (/etc/stationinput/seats); nothing changed\n",
            again.out);
  EXPECT_EQ(std::vector<std::string>(), announced_devices());

  const run_result off = run_stationctl({"seats", "off"});
  EXPECT_EQ(0, off.status);
  EXPECT_EQ("", off.err);
  EXPECT_EQ(k_seats_off + reannounced(seated.size()), off.out);
  EXPECT_EQ(seated, announced_devices());
  EXPECT_FALSE(exists("/etc/stationinput/seats"));

  forget_announcements();
  const run_result off_again = run_stationctl({"seats", "off"});
  EXPECT_EQ(0, off_again.status);
  EXPECT_EQ("seats: off already; nothing changed\n", off_again.out);
  EXPECT_EQ(std::vector<std::string>(), announced_devices());
}

TEST_F(SeatsSwitch, StatusSaysWhetherAndWhichSeats) {
  write_file("/etc/X11/stations", "3\n");
  run_result r = run_stationctl({"seats", "status"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "seats: off (stationctl seats on makes station N the login manager's "
      "seat seatN)\n",
      r.out);
  // Without a device table there is nobody to tell.
  r = run_stationctl({"seats", "on"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(k_seats_on, r.out);
  r = run_stationctl({"seats"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "seats: on (/etc/stationinput/seats)\n"
      "STATION  SEAT\n"
      "0        seat0\n"
      "1        seat1\n"
      "2        seat2\n",
      r.out);
  ASSERT_EQ(0, ::unlink("/etc/X11/stations"));
  r = run_stationctl({"seats", "status"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("seats: on (/etc/stationinput/seats)\n", r.out);
  EXPECT_EQ(
      "stationctl: cannot read /etc/X11/stations: No such file or directory\n",
      r.err);
}

// A device udev cannot be told of is a warning; the switch is made and the
// other devices are told.
TEST_F(SeatsSwitch, AUeventThatCannotBeWrittenIsAWarning) {
  const seated_machine machine;
  stage_stations();
  const std::string blocked = "/sys" + k_hub3 + "/uevent";
  ASSERT_EQ(0, ::unlink(blocked.c_str()));
  ASSERT_EQ(0, ::mkdir(blocked.c_str(), 0755));
  const run_result r = run_stationctl({"seats", "on"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("stationctl: warning: cannot tell udev of the new seat through " +
                blocked + ": Is a directory\n",
            r.err);
  std::vector<std::string> told = machine.below({k_hub1, k_hub2, k_hub3});
  std::erase(told, k_hub3);
  EXPECT_EQ(k_seats_on + reannounced(told.size()), r.out);
  EXPECT_EQ(told, announced_devices());
  EXPECT_TRUE(exists("/etc/stationinput/seats"));
}

// Keyboard 1 moves to station 1: hub 1 now serves station 1 and hub 2, whose
// keyboard gave its station up, none; everything below the two hubs is told,
// hub 3 and the console keyboard are not. The seats then follow the links,
// and hub 1's mouse, which had station 0 by its hub, follows the hub.
TEST_F(SeatsAnnounced, AssignMovingAKeyboardTellsBothHubs) {
  const seated_machine machine;
  stage_stations();
  ASSERT_EQ(0, run_stationctl({"seats", "on"}).status);
  forget_announcements();

  const run_result r = run_stationctl({"assign", "/dev/input/event2", "1"});
  EXPECT_EQ(0, r.status) << r.err;
  const std::vector<std::string> moved = machine.below({k_hub1, k_hub2});
  EXPECT_NE(std::string::npos, r.out.find(reannounced(moved.size()))) << r.out;
  EXPECT_EQ(moved, announced_devices());
  EXPECT_EQ("/dev/input/event3", read_link("/etc/X11/Xinput/keyboard0"));

  const std::pair<std::string, std::string> seats[] = {
      {k_hub1, "STATION_SEAT=seat1\n"},
      {k_kbd1_input + "/event2", "STATION_SEAT=seat1\n"},
      {k_adapter, "STATION_SEAT=seat1\n"},
      // The displaced keyboard is keyboard0 now, and so on seat0.
      {k_kbd2_input + "/event3", "STATION_SEAT=seat0\n"},
      {k_mouse_input + "/mouse0", "STATION_SEAT=seat1\n"},
      {k_hub2, ""},
  };
  for (const auto& [devpath, out] : seats) {
    SCOPED_TRACE(devpath);
    const run_result lookup = run_stationctl({"lookup", "--seat", devpath});
    EXPECT_EQ(out.empty() ? 1 : 0, lookup.status);
    EXPECT_EQ(out, lookup.out);
    EXPECT_EQ("", lookup.err);
    const run_result rule = run_station_id({"--seat", devpath});
    EXPECT_EQ(lookup.status, rule.status);
    EXPECT_EQ(out, rule.out);
    EXPECT_EQ("", rule.err);
  }

  // An assignment that moves nothing tells nobody.
  forget_announcements();
  const run_result same = run_stationctl({"assign", "/dev/input/event2", "1"});
  EXPECT_EQ(0, same.status);
  EXPECT_EQ(std::string::npos, same.out.find("re-announced")) << same.out;
  EXPECT_EQ(std::vector<std::string>(), announced_devices());
}

// Station 2's keyboard is unplugged: the run remembers it, and its hub, of
// a station without a confirmed keyboard now, seats nothing. Plugged in
// again, the keyboard takes its station back and the hub comes into force:
// everything below it is told, nothing else. A run that finds the table as
// it was makes not one system call more for the seats.
TEST_F(SeatsAnnounced, ARunWhereAStationHubComesIntoForce) {
  const seated_machine machine;
  stage_stations();
  ASSERT_EQ(0, run_stationctl({"seats", "on"}).status);
  const std::vector<std::string> hub3 = machine.below({k_hub3});

  forget_announcements();
  set_device_listing(kernel_listing(false));
  run_result r = run_stationinput({"-r"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(hub3, announced_devices());

  forget_announcements();
  set_device_listing(kernel_listing(true));
  r = run_stationinput({"-r"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(hub3, announced_devices());
  const run_result lookup = run_stationctl({"lookup", "--seat", k_hub3});
  EXPECT_EQ("STATION_SEAT=seat2\n", lookup.out);

  forget_announcements();
  const auto traced_calls = [] {
    const std::string log = "/var/run/.station-test/calls.log";
    const run_result traced =
        run_program("/usr/bin/strace",
                    // LeakSanitizer cannot run under ptrace: a sanitized build
                    // leaves it off here, as the other traced runs do.
                    {"-f", "-qq", "-o", log, "-E",
                     "ASAN_OPTIONS=detect_leaks=0", STATIONINPUT_BIN, "-r"});
    EXPECT_EQ(1, traced.status) << traced.err;
    return read_file(log).value_or("");
  };
  const std::string seated_run = traced_calls();
  EXPECT_EQ(std::vector<std::string>(), announced_devices());
  EXPECT_EQ(std::string::npos, seated_run.find("stationinput/seats"));
  EXPECT_EQ(std::string::npos, seated_run.find("/sys/bus/usb"));
  ASSERT_EQ(0, run_stationctl({"seats", "off"}).status);
  const std::string unseated_run = traced_calls();
  EXPECT_EQ(std::count(unseated_run.begin(), unseated_run.end(), '\n'),
            std::count(seated_run.begin(), seated_run.end(), '\n'));
}

// While the stations are no seats, neither a change nor a run tells udev
// of anything.
TEST_F(SeatsAnnounced, NothingIsToldWhileTheStationsAreNoSeats) {
  const seated_machine machine;
  stage_stations();
  const run_result assign =
      run_stationctl({"assign", "/dev/input/event2", "1"});
  EXPECT_EQ(0, assign.status);
  EXPECT_EQ(std::string::npos, assign.out.find("re-announced"));
  set_device_listing(kernel_listing(false));
  EXPECT_EQ(1, run_stationinput({}).status);
  EXPECT_EQ(std::vector<std::string>(), announced_devices());
}

TEST_F(SeatsLookup, LookupSeatAnswersForUdevAlone) {
  const seated_machine machine;
  stage_stations();
  const std::pair<std::string, std::string> cases[] = {
      {k_hub1, "STATION_SEAT=seat0\n"},
      {k_hub1 + "/2-1.4", "STATION_SEAT=seat0\n"},
      {k_adapter, "STATION_SEAT=seat0\n"},
      {"/sys" + k_kbd3_input, "STATION_SEAT=seat2\n"},
      {k_kbd2_input + "/event3", "STATION_SEAT=seat1\n"},
      {k_mouse_input + "/mouse0", "STATION_SEAT=seat0\n"},
      {k_bus, ""},
      {k_hub1 + "/2-1.1/2-1.1:1.0", ""},
      {k_console + "/event1", ""},
      {"/devices/virtual/input/input40", ""},
  };
  for (const auto& [devpath, out] : cases) {
    SCOPED_TRACE(devpath);
    const run_result r = run_stationctl({"lookup", "--seat", devpath});
    EXPECT_EQ(out.empty() ? 1 : 0, r.status);
    EXPECT_EQ(out, r.out);
    EXPECT_EQ("", r.err);
    // The flag after the path takes the command line's long way, to the
    // same answer.
    const run_result late = run_stationctl({"lookup", devpath, "--seat"});
    EXPECT_EQ(r.status, late.status);
    EXPECT_EQ(r.out, late.out);
    EXPECT_EQ("", late.err);
    // What the udev rule runs answers the same.
    const run_result rule = run_station_id({"--seat", devpath});
    EXPECT_EQ(r.status, rule.status);
    EXPECT_EQ(r.out, rule.out);
    EXPECT_EQ("", rule.err);
  }
  const run_result both =
      run_stationctl({"lookup", "--seat", "--udev", k_hub1});
  EXPECT_EQ(2, both.status);
}

constexpr char k_seat_section[] =
    "\nSEATS OF THE LOGIN MANAGER (/etc/stationinput/seats)\n"
    "STATION  SEAT\n"
    "0        seat0\n"
    "1        seat1\n"
    "2        seat2\n";

TEST_F(SeatsShown, StatusShowsEachStationsSeatWhileTheyAreSeats) {
  const seated_machine machine;
  stage_stations();
  run_result text = run_stationctl({"status"});
  EXPECT_EQ(std::string::npos, text.out.find("SEAT")) << text.out;
  run_result json = run_stationctl({"status", "--json"});
  EXPECT_FALSE(nlohmann::json::parse(json.out)["stations"][0].contains("seat"));

  ASSERT_EQ(0, run_stationctl({"seats", "on"}).status);
  text = run_stationctl({"status"});
  EXPECT_EQ(0, text.status);
  EXPECT_NE(std::string::npos,
            text.out.find(std::string(k_seat_section) + "\nHUBS OF "))
      << text.out;
  json = run_stationctl({"status", "--json"});
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  for (int station = 0; station < 3; ++station)
    EXPECT_EQ("seat" + std::to_string(station),
              doc["stations"][station]["seat"]);
  const run_result tree = run_stationctl({"status", "--tree"});
  EXPECT_EQ(0, tree.status);
  EXPECT_TRUE(tree.out.ends_with(k_seat_section)) << tree.out;
}

// The seat problems check names, one line each.
std::vector<std::string> seat_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.find("'s seat") != std::string::npos)
      lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string no_graphics(int station) {
  const std::string seat = "seat" + std::to_string(station);
  return "station " + std::to_string(station) + "'s seat " + seat +
         " has no graphics device: the login manager starts no greeter "
         "there (give it one with stationctl assign /dev/dri/cardN " +
         std::to_string(station) + ")";
}

// Only while the stations are seats and the login manager keeps its seat
// files: a seat it does not have, or has without graphics, is a problem.
TEST_F(SeatsShown, CheckNamesAStationsSeatWithoutGraphics) {
  const seated_machine machine;
  stage_stations();
  ASSERT_EQ(0, run_stationctl({"seats", "on"}).status);
  run_result r = run_stationctl({"check"});
  EXPECT_EQ(std::vector<std::string>(), seat_lines(r.out)) << r.out;

  std::filesystem::create_directories("/run/systemd/seats");
  write_file("/run/systemd/seats/seat0",
             "# This is private data. Do not parse.\nIS_SEAT0=1\n"
             "CAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n");
  write_file("/run/systemd/seats/seat1",
             "IS_SEAT0=0\nCAN_TTY=0\nCAN_GRAPHICAL=no\n");
  r = run_stationctl({"check"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::vector<std::string>({no_graphics(1), no_graphics(2)}),
            seat_lines(r.out))
      << r.out;
  const nlohmann::json doc =
      nlohmann::json::parse(run_stationctl({"check", "--json"}).out);
  int seat_problems = 0;
  for (const nlohmann::json& problem : doc["problems"]) {
    if (problem["kind"] == "seat")
      ++seat_problems;
  }
  EXPECT_EQ(2, seat_problems);

  write_file("/run/systemd/seats/seat1", "CAN_GRAPHICAL=yes\n");
  write_file("/run/systemd/seats/seat2", "CAN_GRAPHICAL=1\n");
  r = run_stationctl({"check"});
  EXPECT_EQ(std::vector<std::string>(), seat_lines(r.out)) << r.out;

  ASSERT_EQ(0, ::unlink("/run/systemd/seats/seat2"));
  ASSERT_EQ(0, run_stationctl({"seats", "off"}).status);
  r = run_stationctl({"check"});
  EXPECT_EQ(std::vector<std::string>(), seat_lines(r.out)) << r.out;
}

}  // namespace
}  // namespace station::testing
