// What keeps a station's data safe while devices come and go: the memory of
// confirmed devices that are absent for a run, the one-writer lock between
// stationinput and stationctl, and the cleanup of writers cut short. The
// real programs run in the private root.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "private_root.h"
#include "stationutils.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

const std::string k_kbd1 = "usb-0000:00:1d.0-1.1/input0";
const std::string k_kbd2 = "usb-0000:00:1d.0-2.1/input0";
const std::string k_mouse1 = "usb-0000:00:1d.0-1.2/input0";
const std::string k_kbd1_block = device_block(k_kbd1, "sysrq kbd leds event2");
const std::string k_kbd2_block = device_block(k_kbd2, "sysrq kbd leds event3");
const std::string k_mouse1_block = device_block(k_mouse1, "mouse0 event4");
// A second mouse plugged into hub 1 later.
const std::string k_mouse3_block =
    device_block("usb-0000:00:1d.0-1.3/input0", "mouse1 event5");
// A port of hub 1, as udev names a device plugged there.
constexpr char k_hub1_devpath[] =
    "/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.4";

// Every file the writers touch, as it stands.
struct layout_snapshot {
  std::optional<std::string> usbinput, usbhub, configstat, remembered;
  std::map<std::string, std::string> links;
  bool operator==(const layout_snapshot&) const = default;
};
layout_snapshot snapshot() {
  return {read_file("/etc/usbinput"), read_file("/etc/usbhub"),
          read_file("/etc/X11/Xinput/configstat"), read_file(k_remembered_path),
          xinput_links()};
}

void put_optional(const char* path, const std::optional<std::string>& text) {
  if (text)
    write_file(path, *text);
  else
    ::unlink(path);
}

// Puts every file back as the snapshot holds it.
void restore(const layout_snapshot& s) {
  put_optional("/etc/usbinput", s.usbinput);
  put_optional("/etc/usbhub", s.usbhub);
  put_optional("/etc/X11/Xinput/configstat", s.configstat);
  put_optional(k_remembered_path, s.remembered);
  for (const auto& [name, target] : xinput_links())
    ::unlink(("/etc/X11/Xinput/" + name).c_str());
  for (const auto& [name, target] : s.links)
    ASSERT_EQ(0,
              ::symlink(target.c_str(), ("/etc/X11/Xinput/" + name).c_str()));
}

// Names a writer cut short would leave: every dot file of the directories
// the writers replace files in.
std::vector<std::string> stray_names() {
  std::vector<std::string> stray;
  for (const char* dir : {"/etc", "/etc/X11/Xinput", k_state_dir}) {
    DIR* d = ::opendir(dir);
    if (d == nullptr)
      continue;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' && name != "." && name != "..")
        stray.push_back(std::string(dir) + "/" + name);
    }
    ::closedir(d);
  }
  return stray;
}

// Two stations: keyboard 1 confirmed on station 1 with hub 1 (whose mouse
// joins station 1 by the hub), keyboard 2 confirmed on station 0 with hub
// 2; then one run with -r, as the hot-plug path makes them.
class HotplugSafety : public PrivateRootTest {
 protected:
  void SetUp() override {
    PrivateRootTest::SetUp();
    write_file("/etc/X11/stations", "2\n");
    set_device_listing(k_kbd1_block + k_kbd2_block + k_mouse1_block);
    ASSERT_EQ(1, run_stationinput({}).status);
    ASSERT_EQ(0, run_stationctl({"assign", k_kbd2, "0"}).status);
    ASSERT_EQ(0, run_stationctl({"assign", k_kbd1, "1"}).status);
    ASSERT_EQ(1, run_stationinput({"-r"}).status);
    settled = snapshot();
    ASSERT_EQ(
        "D100(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=02 "
        "Path=usb-0000:00:1d.0-1.1/input0\n"
        "D101(kbd): Bus=03 Dev#=003 Srn#=00 Prot=01 Mouse=00 Lev=02 "
        "Path=usb-0000:00:1d.0-2.1/input0\n"
        "D102(mse): Bus=03 Dev#=004 Srn#=01 Prot=02 Mouse=00 Lev=02 "
        "Path=usb-0000:00:1d.0-1.2/input0\n",
        settled.usbinput);
    ASSERT_FALSE(settled.remembered);
  }

  run_result run_with(const std::string& listing,
                      const std::vector<std::string>& args = {"-r"}) {
    set_device_listing(listing);
    return run_stationinput(args);
  }

  layout_snapshot settled;
};

TEST_F(HotplugSafety, KeyboardAbsentForOneRunComesBackConfirmed) {
  ASSERT_EQ(1, run_with(k_kbd1_block + k_mouse1_block).status);
  EXPECT_EQ(
      "# Confirmed input devices absent for now: kind, station, USB path.\n"
      "kbd 0 usb-0000:00:1d.0-2.1/input0\n",
      read_file(k_remembered_path));
  // The table lists what the kernel lists now; the hub table is untouched.
  EXPECT_EQ(std::string::npos, read_file("/etc/usbinput")->find(k_kbd2));
  EXPECT_EQ(settled.usbhub, read_file("/etc/usbhub"));
  EXPECT_EQ("/dev/input/null", read_link("/etc/X11/Xinput/keyboard0"));

  ASSERT_EQ(1, run_with(k_kbd1_block + k_kbd2_block + k_mouse1_block).status);
  EXPECT_EQ(settled, snapshot());
  EXPECT_EQ((std::vector<std::string>{}), stray_names());
}

// The boot run comes before hub 1 has enumerated: its keyboard and the
// mouse that joined by the hub are missing; the hot-plug run that follows
// the hub gives both their stations back.
TEST_F(HotplugSafety, LateHubAtBootLosesNothing) {
  ASSERT_EQ(1, run_with(k_kbd2_block, {}).status);
  EXPECT_EQ(
      "# Confirmed input devices absent for now: kind, station, USB path.\n"
      "kbd 1 usb-0000:00:1d.0-1.1/input0\n"
      "mse 1 usb-0000:00:1d.0-1.2/input0\n",
      read_file(k_remembered_path));
  ASSERT_EQ(1, run_with(k_kbd2_block + k_kbd1_block + k_mouse1_block).status);
  // Discovery numbered the late devices after keyboard 2; the table keeps
  // the kernel's order, the stations and confirmations are the settled ones.
  EXPECT_EQ(
      "D100(kbd): Bus=03 Dev#=003 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n"
      "D101(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n"
      "D102(mse): Bus=03 Dev#=004 Srn#=01 Prot=02 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.2/input0\n",
      read_file("/etc/usbinput"));
  EXPECT_EQ(settled.links, xinput_links());
  EXPECT_EQ(settled.usbhub, read_file("/etc/usbhub"));
  EXPECT_FALSE(read_file(k_remembered_path));
}

// A new mouse on hub 1 takes station 1 by the hub while the old one is
// away; the old one, back, stays provisional.
TEST_F(HotplugSafety, NewerConfirmationOfTheStationWins) {
  ASSERT_EQ(1, run_with(k_kbd1_block + k_kbd2_block + k_mouse3_block).status);
  EXPECT_FALSE(read_file(k_remembered_path));
  EXPECT_EQ("/dev/input/mouse1", read_link("/etc/X11/Xinput/mouse1"));
  ASSERT_EQ(
      1, run_with(k_kbd1_block + k_kbd2_block + k_mouse3_block + k_mouse1_block)
             .status);
  EXPECT_EQ("/dev/input/mouse1", read_link("/etc/X11/Xinput/mouse1"));
  EXPECT_NE(std::string::npos,
            read_file("/etc/usbinput")
                ->find("D003(mse): Bus=03 Dev#=004 Srn#=00 Prot=02 Mouse=00 "
                       "Lev=02 Path=usb-0000:00:1d.0-1.2/input0"));
  EXPECT_FALSE(read_file(k_remembered_path));
}

TEST_F(HotplugSafety, AssignAndUnassignEndTheMemoryOfTheirStation) {
  ASSERT_EQ(1, run_with(k_kbd1_block + k_mouse1_block).status);
  ASSERT_TRUE(read_file(k_remembered_path));
  const run_result status = run_stationctl({"status"});
  EXPECT_NE(std::string::npos,
            status.out.find("0        keyboard  absent, remembered  " + k_kbd2 +
                            "\n"))
      << status.out;
  const run_result check = run_stationctl({"check"});
  EXPECT_EQ(1, check.status);
  EXPECT_NE(std::string::npos,
            check.out.find("keyboard " + k_kbd2 +
                           " of station 0 is absent, remembered: it takes its "
                           "station back when it returns\n"))
      << check.out;

  const run_result assign = run_stationctl({"assign", k_kbd1, "0"});
  EXPECT_EQ(0, assign.status);
  EXPECT_NE(std::string::npos,
            assign.out.find("remembered keyboard " + k_kbd2 +
                            " (absent) no longer holds station 0\n"))
      << assign.out;
  EXPECT_FALSE(read_file(k_remembered_path));
  ASSERT_EQ(1, run_with(k_kbd1_block + k_kbd2_block + k_mouse1_block).status);
  EXPECT_EQ("/dev/input/event2", read_link("/etc/X11/Xinput/keyboard0"));

  // unassign of a station and kind ends its memory too, even when the
  // tables need no change.
  write_file(k_remembered_path, "kbd 1 usb-0000:00:1d.0-3.1/input0\n");
  const run_result unassign = run_stationctl({"unassign", k_kbd2});
  EXPECT_EQ(0, unassign.status) << unassign.err;
  EXPECT_EQ(
      "remembered keyboard usb-0000:00:1d.0-3.1/input0 (absent) no longer "
      "holds station 1\n",
      unassign.out);
  EXPECT_FALSE(read_file(k_remembered_path));
}

TEST_F(HotplugSafety, StatusJsonCarriesRememberedDevices) {
  ASSERT_EQ(1, run_with(k_kbd1_block + k_mouse1_block).status);
  const run_result r = run_stationctl({"status", "--json"});
  ASSERT_EQ(0, r.status);
  EXPECT_NE(
      std::string::npos,
      r.out.find("\"remembered\": [\n    {\n      \"kind\": "
                 "\"keyboard\",\n      \"type\": 1,\n      "
                 "\"station\": 0,\n      \"path\": \"" +
                 k_kbd2 + "\",\n      \"state\": \"absent, remembered\"\n"))
      << r.out;
}

// A writer killed while it holds the lock leaves its mark in the lock file;
// the next run finds it, removes what that writer left and clears the mark.
TEST_F(HotplugSafety, NextRunRemovesWhatKilledWritersLeft) {
  const pid_t writer = ::fork();
  if (writer == 0) {
    const state_lock lock = take_state_lock(lock_mode::exclusive, 0);
    ::_exit(lock.held() ? 0 : 1);  // killed: no destructor runs
  }
  int status = -1;
  ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
  ASSERT_EQ(0, status);
  EXPECT_EQ(std::to_string(writer) + "\n", read_file(k_lock_path));
  write_file("/etc/.usbinput.k1LLed", "D000(kbd): cut");
  write_file("/etc/.usbhub.Xy12z9", "");
  write_file("/etc/X11/Xinput/.configstat.AAAAAA", "03:");
  write_file("/var/lib/stationinput/.remembered.000000", "kbd");
  ASSERT_EQ(0, ::symlink("/dev/input/event9", "/etc/X11/Xinput/.link-31337"));
  write_file("/etc/.usbinput.keep", "not ours");
  ASSERT_EQ(1, run_stationinput({"-r"}).status);
  EXPECT_EQ((std::vector<std::string>{"/etc/.usbinput.keep"}), stray_names());
  EXPECT_EQ(settled, snapshot());
  EXPECT_EQ("", read_file(k_lock_path));
}

// A memory that cannot be written is logged and does not keep the table
// from the devices listed now.
TEST_F(HotplugSafety, ReadOnlyStateDirectoryStillLetsTheRunWriteTheTable) {
  remount_read_only(k_state_dir);
  const run_result r = run_with(k_kbd1_block + k_mouse1_block);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(std::string::npos, read_file("/etc/usbinput")->find(k_kbd2));
  EXPECT_TRUE(has_stamped_line(
      read_file("/var/log/korvane-start.log").value_or(""),
      "libvesk-utils: Unable to write /var/lib/stationinput/remembered"));
}

// A run that finds the lock held waits for it, then runs whole.
TEST_F(HotplugSafety, RunWaitsForTheWriterBeforeIt) {
  std::optional<state_lock> held =
      take_state_lock(lock_mode::exclusive, k_writer_wait_ms);
  ASSERT_TRUE(held->held());
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  const run_result r = run_with(k_kbd1_block + k_mouse1_block);
  release.join();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(read_file(k_remembered_path));
}

// identify holds no lock while it waits for the key, so a hot-plug run goes
// through meanwhile; after the key it reads the tables again and keeps
// what the run changed. Keyboard 1 is unassigned first: identify does not
// listen to a keyboard confirmed on another station.
TEST_F(HotplugSafety, IdentifyWaitsUnlockedAndKeepsWhatChangedMeanwhile) {
  ASSERT_EQ(0, run_stationctl({"unassign", k_kbd1}).status);
  ASSERT_EQ(0, ::mkfifo("/dev/input/event2", 0600));
  run_result run;
  std::thread person([&] {
    // Opening for writing returns once identify has opened the node.
    const int fd = ::open("/dev/input/event2", O_WRONLY | O_CLOEXEC);
    run =
        run_with(k_kbd1_block + k_kbd2_block + k_mouse1_block + k_mouse3_block);
    const std::string press = event_record(EV_KEY, KEY_A, 1);
    EXPECT_EQ(static_cast<ssize_t>(press.size()),
              ::write(fd, press.data(), press.size()));
    ::close(fd);
  });
  const run_result identify =
      run_stationctl({"identify", "--timeout", "20", "0"});
  person.join();
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(0, identify.status) << identify.err;
  EXPECT_EQ(
      "D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.1/input0\n"
      "D001(kbd): Bus=03 Dev#=003 Srn#=01 Prot=01 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-2.1/input0\n"
      "D102(mse): Bus=03 Dev#=004 Srn#=01 Prot=02 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.2/input0\n"
      "D003(mse): Bus=03 Dev#=005 Srn#=00 Prot=02 Mouse=01 Lev=02 "
      "Path=usb-0000:00:1d.0-1.3/input0\n",
      read_file("/etc/usbinput"));
}

// The answers a lookup of hub 1 can give in a state.
std::string lookup_hub1() {
  const run_result r = run_stationctl({"lookup", k_hub1_devpath});
  return std::to_string(r.status) + ":" + r.out + r.err;
}

// A hot-plug run (keyboard 2 unplugged) races an administrator's assign
// of keyboard 1 to station 0, with lookups of hub 1 alongside. Whatever
// the interleaving, the files end as one of the two serial orders leaves
// them, each lookup answers as some serial state would, and no temporary
// name stays behind.
TEST_F(HotplugSafety, RunsAssignsAndLookupsRaceAsIfInSomeSerialOrder) {
  const std::string unplugged = k_kbd1_block + k_mouse1_block;
  set_device_listing(unplugged);
  std::set<std::string> answers = {lookup_hub1()};
  const auto run_first = [&] {
    ASSERT_EQ(1, run_stationinput({"-r"}).status);
    answers.insert(lookup_hub1());
    ASSERT_EQ(0, run_stationctl({"assign", k_kbd1, "0"}).status);
    answers.insert(lookup_hub1());
  };
  const auto assign_first = [&] {
    ASSERT_EQ(0, run_stationctl({"assign", k_kbd1, "0"}).status);
    answers.insert(lookup_hub1());
    ASSERT_EQ(1, run_stationinput({"-r"}).status);
    answers.insert(lookup_hub1());
  };
  run_first();
  const layout_snapshot run_then_assign = snapshot();
  restore(settled);
  assign_first();
  const layout_snapshot assign_then_run = snapshot();
  ASSERT_NE(run_then_assign, assign_then_run);

  constexpr int k_rounds = 20;
  int orders_seen[2] = {0, 0};
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    restore(settled);
    run_result run, assign;
    std::string lookups[2];
    std::thread t1([&] { run = run_stationinput({"-r"}); });
    std::thread t2([&] { assign = run_stationctl({"assign", k_kbd1, "0"}); });
    std::thread t3([&] { lookups[0] = lookup_hub1(); });
    lookups[1] = lookup_hub1();
    t1.join();
    t2.join();
    t3.join();
    ASSERT_EQ(1, run.status) << run.err;
    ASSERT_EQ(0, assign.status) << assign.err;
    const layout_snapshot now = snapshot();
    ASSERT_TRUE(now == run_then_assign || now == assign_then_run);
    ++orders_seen[now == run_then_assign ? 0 : 1];
    for (const std::string& answer : lookups)
      EXPECT_TRUE(answers.contains(answer)) << answer;
    ASSERT_EQ((std::vector<std::string>{}), stray_names());
  }
  RecordProperty("run_then_assign", orders_seen[0]);
  RecordProperty("assign_then_run", orders_seen[1]);
}

}  // namespace
}  // namespace station::testing
