// One writer at a time in the real programs: a run waits for the writer
// before it, identify holds no lock while a person takes their time, racing
// writers end as some serial order would, and what a writer killed midway
// left is removed by the next run.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "settled_stations.h"

namespace station::testing {
namespace {

using OneWriter = SettledStations;
using KilledWriters = SettledStations;

// A port of hub 1, as udev names a device plugged there.
constexpr char k_hub1_devpath[] =
    "/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.4";

// A run that finds the lock held waits for it, then runs whole.
TEST_F(OneWriter, RunWaitsForTheWriterBeforeIt) {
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
// what the run changed (the second mouse of hub 1). Keyboard 1 is unassigned
// first: identify does not listen to a keyboard confirmed on another
// station. Its hub line goes with it, and hub 1's first mouse, which had its
// station by the hub alone, waits provisional until the hub serves a
// station again: identify takes the hub to station 0, and the mouse with it.
TEST_F(OneWriter, IdentifyWaitsUnlockedAndKeepsWhatChangedMeanwhile) {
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
      "D102(mse): Bus=03 Dev#=004 Srn#=00 Prot=02 Mouse=00 Lev=02 "
      "Path=usb-0000:00:1d.0-1.2/input0\n"
      "D003(mse): Bus=03 Dev#=005 Srn#=01 Prot=02 Mouse=01 Lev=02 "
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
TEST_F(OneWriter, RunsAssignsAndLookupsRaceAsIfInSomeSerialOrder) {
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

// A writer killed while it holds the lock leaves its mark in the lock file;
// the next run finds it, removes what that writer left and clears the mark.
TEST_F(KilledWriters, NextRunRemovesWhatTheyLeft) {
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

}  // namespace
}  // namespace station::testing
