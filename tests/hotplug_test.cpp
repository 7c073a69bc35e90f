// The hot-plug path end to end in the private root. The test stands in for
// the kernel (it changes the listing and /sys/class/input as a plug would)
// and for udev: the watcher of stationhotplug runs with a pipe in place of
// udev's monitor (watch_over_pipe), and the test writes to it the node of
// each event. A stand-in display server records every SIGUSR2.
// stationinput runs through a wrapper that logs its arguments and, when a
// test asks, holds the run until told to go, or ends it at once as a run
// locked out of the tables does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "stationutils.h"
#include "server_stand_in.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

const std::string k_scratch = "/var/run/.station-test";
const std::string k_wrapper = k_scratch + "/stationinput";
const std::string k_run_log = k_scratch + "/runs";
const std::string k_hold = k_scratch + "/hold";
const std::string k_held = k_scratch + "/held";
const std::string k_go = k_scratch + "/go";
const std::string k_locked = k_scratch + "/locked";
const std::string k_running = k_scratch + "/running";
const std::string k_overlap = k_scratch + "/overlap";
const std::string k_watcher_log = k_scratch + "/watcher.log";
const std::string k_notify = k_scratch + "/notify";
// Every wait of these tests is bounded: a fault fails, it never hangs.
constexpr auto k_patience = std::chrono::seconds(30);

// Runs stationinput, logging its arguments; when `hold` exists, it then
// says so with `held` and waits for `go` before it ends. When `locked`
// exists it ends at once with 75, as a run locked out of the tables does,
// logging "-r locked". Two runs at once leave a line in `overlap`.
void write_wrapper() {
  write_file(k_wrapper,
             "#!/bin/sh\n"
             "mkdir " + k_running + " 2>/dev/null || echo overlap >>" +
                 k_overlap + "\n"
             "if [ -e " + k_locked + " ]; then\n"
             "  echo \"$* locked\" >>" + k_run_log + "\n"
             "  rmdir " + k_running + "\n"
             "  exit 75\n"
             "fi\n"
             "echo \"$*\" >>" + k_run_log + "\n"
             STATIONINPUT_BIN " \"$@\"\n"
             "status=$?\n"
             "if [ -e " + k_hold + " ]; then\n"
             "  : >" + k_held + "\n"
             "  i=0\n"
             "  while [ ! -e " + k_go + " ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
             "fi\n"
             "rmdir " + k_running + "\n"
             "exit $status\n");
  fs::permissions(k_wrapper, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec |
                                 fs::perms::others_read |
                                 fs::perms::others_exec);
}

// The runs stationinput made, each as its argument line.
std::vector<std::string> runs() {
  std::vector<std::string> lines;
  std::istringstream in(read_file(k_run_log).value_or(""));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool wait_for_file(const std::string& path) {
  const auto deadline = steady_clock::now() + k_patience;
  while (!exists(path)) {
    if (steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The watcher, as systemd starts it, with a pipe for udev. It says READY=1
// on the socket NOTIFY_SOCKET names before it reads any event.
class watcher_process {
 public:
  explicit watcher_process(const std::vector<std::string>& timing = {}) {
    int events[2];
    EXPECT_EQ(0, ::pipe2(events, O_CLOEXEC));
    const unique_fd ready = bind_notify_socket();
    std::vector<std::string> words = {WATCH_OVER_PIPE_BIN, k_wrapper,
                                      XSIGNAL_BIN};
    words.insert(words.end(), timing.begin(), timing.end());
    std::vector<char*> argv = exec_argv(words);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(k_watcher_log.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      ::dup2(events[0], 0);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::setenv("NOTIFY_SOCKET", k_notify.c_str(), 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(events[0]);
    events_ = events[1];
    EXPECT_EQ("READY=1", wait_for_datagram(ready.get()));
  }
  ~watcher_process() {
    if (pid_ > 0)
      finish();
  }
  watcher_process(const watcher_process&) = delete;
  watcher_process& operator=(const watcher_process&) = delete;

  pid_t pid() const { return pid_; }

  // Events for the nodes, as udev's monitor hands them over.
  void events(const std::vector<std::string>& nodes) {
    std::string lines;
    for (const std::string& node : nodes)
      lines += node + "\n";
    ASSERT_EQ(static_cast<ssize_t>(lines.size()),
              ::write(events_, lines.data(), lines.size()));
  }

  // Ends the events and waits until the watcher has made every run it owes
  // and ended; what it said meanwhile.
  std::string finish() {
    ::close(events_);
    const auto deadline = steady_clock::now() + k_patience;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ADD_FAILURE() << "the watcher did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the watcher ended with " << status;
    std::string said = read_file(k_watcher_log).value_or("");
    ::unlink(k_watcher_log.c_str());
    return said;
  }

 private:
  static unique_fd bind_notify_socket() {
    ::unlink(k_notify.c_str());
    unique_fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  k_notify.c_str());
    EXPECT_EQ(0, ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                        sizeof address));
    return fd;
  }
  static std::string wait_for_datagram(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(k_patience.count() * 1000)) != 1)
      return "nothing";
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int events_ = -1;
};

// The kernel's input devices, by input number, in the listing and in sysfs.
class machine {
 public:
  void plug(int input, const std::string& phys,
            const std::vector<std::string>& nodes) {
    devices_[input] = {phys, nodes};
    publish();
  }
  void unplug(int input) {
    devices_.erase(input);
    publish();
  }

 private:
  struct device {
    std::string phys;
    std::vector<std::string> nodes;
  };
  void publish() {
    std::string listing;
    for (const auto& entry : fs::directory_iterator("/sys/class/input"))
      fs::remove_all(entry.path());
    for (const auto& [input, dev] : devices_) {
      std::string handlers = dev.nodes.size() == 1 ? "kbd" : "";
      for (const std::string& node : dev.nodes)
        handlers += (handlers.empty() ? "" : " ") + node;
      listing += device_block(dev.phys, handlers);
      add_sysfs_input(input, dev.phys, dev.nodes);
    }
    set_device_listing(listing);
  }
  std::map<int, device> devices_;
};

constexpr char k_kbd_a[] = "usb-0000:00:1d.0-1.1/input0";
constexpr char k_mouse_a[] = "usb-0000:00:1d.0-1.2/input0";
constexpr char k_kbd_b[] = "usb-0000:00:1d.0-2.1/input0";
constexpr char k_mouse_b[] = "usb-0000:00:1d.0-2.2/input0";

// Two stations, each with a confirmed keyboard on a hub of its own (hub 1
// serves station 0, hub 2 station 1); station 0's mouse is confirmed too.
// The boot run has been made; station 1 has no mouse yet.
class HotplugTest : public PrivateRootTest {
 protected:
  void SetUp() override {
    PrivateRootTest::SetUp();
    write_file("/etc/X11/stations", "2\n");
    write_wrapper();
    kernel.plug(2, k_kbd_a, {"event2"});
    kernel.plug(3, k_mouse_a, {"mouse0", "event3"});
    kernel.plug(4, k_kbd_b, {"event4"});
    ASSERT_EQ(1, run_stationinput({}).status);
    for (const auto& [device, station] :
         {std::pair{k_kbd_a, "0"}, {k_mouse_a, "0"}, {k_kbd_b, "1"}}) {
      const run_result r =
          run_program(STATIONCTL_BIN, {"assign", device, station});
      ASSERT_EQ(0, r.status) << r.err;
    }
    boot();
  }

  // A fresh root and machine, as for a test of its own: for tables of cases.
  void start_over() {
    kernel = machine{};
    counted_runs_ = 0;
    SetUp();
  }

  // The run at start-up, before the display server starts.
  void boot() {
    const run_result r = run_stationinput({});
    ASSERT_EQ(1, r.status);
    ASSERT_EQ("", r.err);
  }

  // The links a run-time run leaves: the placeholders but where `devices`
  // says otherwise.
  static std::map<std::string, std::string> links_with(
      const std::map<std::string, std::string>& devices) {
    std::map<std::string, std::string> links = placeholder_links(true);
    for (const auto& [name, target] : devices)
      links[name] = target;
    return links;
  }

  // The runs of stationinput since the last call, each `stationinput -r`.
  // The test's events come some ms apart, one process each: under heavy
  // load a group of them may take two runs, as a burst may.
  std::size_t new_runs() {
    const std::vector<std::string> lines = runs();
    for (const std::string& line : lines)
      EXPECT_EQ("-r", line);
    const std::size_t count = lines.size() - counted_runs_;
    counted_runs_ = lines.size();
    return count;
  }
  void expect_runs(std::size_t least, std::size_t most) {
    const std::size_t count = new_runs();
    EXPECT_GE(count, least);
    EXPECT_LE(count, most);
  }
  std::size_t counted_runs_ = 0;

  machine kernel;
};

// The devices of the fixture, linked.
const std::map<std::string, std::string> k_fixture_links = {
    {"keyboard0", "/dev/input/event2"},
    {"mouse0", "/dev/input/mouse0"},
    {"keyboard1", "/dev/input/event4"}};

std::map<std::string, std::string> operator+(
    std::map<std::string, std::string> links,
    const std::map<std::string, std::string>& more) {
  for (const auto& [name, target] : more)
    links[name] = target;
  return links;
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat =
        read_file("/proc/" + name + "/stat").value_or("");
    // pid (comm) state ppid ...: the comm may hold blanks, not ")".
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid)
      children.push_back(std::stoi(name));
  }
  return children;
}

TEST_F(HotplugTest, PlugAndUnplugMoveTheLinkAndSignalOnlyOnAChange) {
  server_stand_in server;
  watcher_process watcher;

  // Station 1's mouse: two nodes, two events, one run.
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  watcher.events({"mouse1", "event5"});
  EXPECT_EQ("mouse of station 1 is now /dev/input/mouse1\n", watcher.finish());
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"mouse1", "/dev/input/mouse1"}}),
            xinput_links());
  expect_runs(1, 2);
  EXPECT_EQ(1, server.signals());
  // Placed by its station's hub, and confirmed there.
  EXPECT_NE(std::string::npos,
            read_file("/etc/usbinput")
                ->find("D103(mse): Bus=03 Dev#=005 Srn#=01 Prot=02 Mouse=01 "
                       "Lev=02 Path=usb-0000:00:1d.0-2.2/input0"))
      << *read_file("/etc/usbinput");

  // Unplugged: its link goes to the placeholder, and the memory keeps it.
  kernel.unplug(5);
  watcher_process again;
  again.events({"event5", "mouse1"});
  EXPECT_EQ("mouse of station 1 absent, remembered\n", again.finish());
  EXPECT_EQ(links_with(k_fixture_links), xinput_links());
  expect_runs(1, 2);
  EXPECT_EQ(1, server.signals());

  // An event that changes nothing (udevadm trigger): a run, no signal and
  // not a word. Events of other nodes of the subsystem make no run.
  watcher_process third;
  third.events({"input12", "js0", "event", "mice", "event2"});
  EXPECT_EQ("", third.finish());
  EXPECT_EQ(links_with(k_fixture_links), xinput_links());
  EXPECT_EQ(1u, new_runs());
  EXPECT_EQ(0, server.signals());

  // Started again with the kernel as the table holds it: no run at all.
  watcher_process fourth;
  fourth.events({"input12", "js0"});
  EXPECT_EQ("", fourth.finish());
  EXPECT_EQ(0u, new_runs());
}

TEST_F(HotplugTest, ReplugToAnotherPortOfTheSameHubKeepsTheStation) {
  server_stand_in server;
  {
    watcher_process watcher;
    kernel.unplug(3);
    watcher.events({"mouse0", "event3"});
    EXPECT_EQ("mouse of station 0 absent, remembered\n", watcher.finish());
  }
  EXPECT_EQ("/dev/input/null", xinput_links()["mouse0"]);
  expect_runs(1, 2);
  EXPECT_EQ(1, server.signals());

  // Port 3 of hub 1: new nodes, and station 0 by the hub.
  watcher_process watcher;
  kernel.plug(6, "usb-0000:00:1d.0-1.3/input0", {"mouse2", "event6"});
  watcher.events({"mouse2", "event6"});
  EXPECT_EQ("mouse of station 0 is now /dev/input/mouse2\n", watcher.finish());
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"mouse0", "/dev/input/mouse2"}}),
            xinput_links());
  expect_runs(1, 2);
  EXPECT_EQ(1, server.signals());
}

TEST_F(HotplugTest, BurstOfEightCostsAtMostTwoRunsAndOneSignal) {
  server_stand_in server;
  watcher_process watcher;
  std::map<std::string, std::string> expected = k_fixture_links;
  std::vector<std::string> nodes;
  for (int port = 1; port <= 8; ++port) {
    const std::string n = std::to_string(port);
    const std::string event = "event" + std::to_string(10 + port);
    kernel.plug(10 + port, "usb-0000:00:1d.1-1." + n + "/input0",
                {"mouse" + n, event});
    expected["mouse" + n] = "/dev/input/mouse" + n;
    nodes.insert(nodes.end(), {"mouse" + n, event});
  }
  watcher.events(nodes);
  // Stations 0 and 1 have their mice; the first new one takes station 1's
  // place, the others are numbered past the station count.
  const std::string said = watcher.finish();
  EXPECT_NE(std::string::npos,
            said.find("mouse of station 1 is now /dev/input/mouse1"))
      << said;
  EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
  EXPECT_EQ(links_with(expected), xinput_links());
  expect_runs(1, 2);
  // A second run, if any, changed nothing.
  EXPECT_EQ(1, server.signals());
}

TEST_F(HotplugTest, AnEventDuringARunLeadsToExactlyOneMoreRun) {
  server_stand_in server;
  watcher_process watcher;
  write_file(k_hold, "");
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  watcher.events({"mouse1"});
  ASSERT_TRUE(wait_for_file(k_held)) << "the first run did not begin";

  // The run has read the listing and has not ended yet.
  kernel.plug(6, "usb-0000:00:1d.1-1/input0", {"mouse2", "event6"});
  watcher.events({"mouse2", "event6"});
  fs::remove(k_hold);
  write_file(k_go, "");
  watcher.finish();
  EXPECT_EQ(2u, new_runs());
  EXPECT_EQ(2, server.signals());
  // The second run brought in the device plugged during the first.
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"mouse1", "/dev/input/mouse1"},
                           {"mouse2", "/dev/input/mouse2"}}),
            xinput_links());
}

// Thousands of events while a run is held: the watcher reads them all and
// starts nothing meanwhile; one run follows the storm; runs never overlap.
TEST_F(HotplugTest, AStormCostsTheWatcherAndOneRunAtATime) {
  server_stand_in server;
  watcher_process watcher;
  write_file(k_hold, "");
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  watcher.events({"event5"});
  ASSERT_TRUE(wait_for_file(k_held)) << "the first run did not begin";
  ASSERT_EQ(1u, children_of(watcher.pid()).size());

  kernel.plug(6, "usb-0000:00:1d.1-1/input0", {"mouse2", "event6"});
  constexpr int k_storm = 3000;
  for (int i = 0; i < k_storm; i += 100) {
    std::vector<std::string> nodes;
    for (int j = 0; j < 100; ++j)
      nodes.push_back(j % 2 ? "mouse2" : "event6");
    watcher.events(nodes);
    // The run at work is the watcher's one child all along.
    EXPECT_EQ(1u, children_of(watcher.pid()).size()) << "after " << i;
  }
  fs::remove(k_hold);
  write_file(k_go, "");
  watcher.finish();
  EXPECT_EQ(2u, new_runs());
  EXPECT_FALSE(exists(k_overlap));
  EXPECT_EQ(2, server.signals());
  EXPECT_EQ("/dev/input/mouse1", xinput_links()["mouse1"]);
  EXPECT_EQ("/dev/input/mouse2", xinput_links()["mouse2"]);
}

// Events that overflowed the monitor's socket cannot be named: they count
// as an event all the same.
TEST_F(HotplugTest, LostEventsStillLeadToARun) {
  server_stand_in server;
  watcher_process watcher;
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  watcher.events({"!lost"});
  EXPECT_EQ("mouse of station 1 is now /dev/input/mouse1\n", watcher.finish());
  EXPECT_EQ(1u, new_runs());
  EXPECT_EQ(1, server.signals());
}

TEST_F(HotplugTest, KeyboardAbsentForOneRunComesBackToItsStation) {
  server_stand_in server;
  {
    watcher_process watcher;
    kernel.unplug(4);
    watcher.events({"event4"});
    EXPECT_EQ("keyboard of station 1 absent, remembered\n", watcher.finish());
  }
  EXPECT_EQ("/dev/input/null", xinput_links()["keyboard1"]);
  EXPECT_EQ(1u, new_runs());
  EXPECT_EQ(1, server.signals());

  watcher_process watcher;
  kernel.plug(7, k_kbd_b, {"event7"});
  watcher.events({"event7"});
  EXPECT_EQ("keyboard of station 1 is now /dev/input/event7\n",
            watcher.finish());
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"keyboard1", "/dev/input/event7"}}),
            xinput_links());
  EXPECT_EQ(1u, new_runs());
  EXPECT_EQ(1, server.signals());
}

// Hub 2 enumerates after the boot run and before the watcher listens: the
// watcher finds the kernel's nodes other than the table says and makes one
// run at start, with no event at all.
TEST_F(HotplugTest, DevicesPluggedBeforeTheWatcherListensAreOwedARun) {
  kernel.unplug(4);
  boot();
  EXPECT_EQ("/dev/input/null", xinput_links()["keyboard1"]);
  EXPECT_EQ("/dev/null", xinput_links()["mouse1"]);

  server_stand_in server;
  kernel.plug(4, k_kbd_b, {"event4"});
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  watcher_process watcher;
  const std::string said = watcher.finish();
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"mouse1", "/dev/input/mouse1"}}),
            xinput_links());
  EXPECT_EQ(1u, new_runs());
  EXPECT_EQ(1, server.signals());
  EXPECT_NE(std::string::npos,
            said.find("keyboard of station 1 is now /dev/input/event4"))
      << said;
}

// The same for a device unplugged before the watcher listens, and one
// replaced by another under the same node.
TEST_F(HotplugTest, DevicesGoneOrReplacedBeforeTheWatcherListensAreOwedARun) {
  struct Case {
    const char* why;
    std::function<void(machine&)> change;
    const char* story;
    const char* now_in_table;
  };
  const Case cases[] = {
      {"unplugged", [](machine& m) { m.unplug(4); },
       "keyboard of station 1 absent, remembered\n", nullptr},
      // The newcomer takes the free keyboard link, which already pointed at
      // its node: the table changes, no link does.
      {"another device at the node",
       [](machine& m) {
         m.unplug(4);
         m.plug(9, "usb-0000:00:1d.0-2.3/input0", {"event4"});
       },
       "", "usb-0000:00:1d.0-2.3/input0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    start_over();
    c.change(kernel);
    watcher_process watcher;
    EXPECT_EQ(c.story, watcher.finish());
    EXPECT_EQ(1u, new_runs());
    const std::string table = read_file("/etc/usbinput").value_or("");
    EXPECT_EQ(std::string::npos, table.find(k_kbd_b)) << table;
    if (c.now_in_table != nullptr) {
      EXPECT_NE(std::string::npos, table.find(c.now_in_table)) << table;
    }
  }
}

// A run that can make no link (the directory went away) ends stationinput
// with 255: the journal gets why from both programs, nothing is signalled,
// no table is written, and the watcher goes on.
TEST_F(HotplugTest, ARunThatMakesNoLinkIsReportedAndTheWatcherGoesOn) {
  const std::optional<std::string> table = read_file("/etc/usbinput");
  server_stand_in server;
  watcher_process watcher;
  std::filesystem::remove_all("/etc/X11/Xinput");
  watcher.events({"event2"});
  EXPECT_EQ(
      "Error: Unable to make the links in /etc/X11/Xinput: No such file or "
      "directory\n"
      "stationhotplug: " + k_wrapper + " -r ended with status 255\n",
      watcher.finish());
  EXPECT_EQ(table, read_file("/etc/usbinput"));
  EXPECT_EQ(0, server.signals());
}

// Another writer holds the tables (stationctl, a run by hand): stationinput
// waits 10 s for the lock and ends with 75, changing nothing. The event
// stays pending, and the watcher's next attempt after the writer let go
// places the device.
TEST_F(HotplugTest, ARunLockedOutIsMadeAgainOnceTheWriterLetsGo) {
  server_stand_in server;
  std::optional<state_lock> held =
      take_state_lock(lock_mode::exclusive, k_writer_wait_ms);
  ASSERT_TRUE(held->held());
  watcher_process watcher({"100", "60000", "60000"});
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  watcher.events({"event5"});
  const auto deadline = steady_clock::now() + k_patience;
  while (runs().size() < 2 && steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held.reset();
  // The run locked out names this test, which held the lock.
  EXPECT_EQ("stationinput: process " + std::to_string(::getpid()) +
                " (system_tests) holds /var/lib/stationinput/lock; "
                "nothing changed\n"
                "mouse of station 1 is now /dev/input/mouse1\n",
            watcher.finish());
  EXPECT_EQ((std::vector<std::string>{"-r", "-r"}), runs());
  EXPECT_EQ(1, server.signals());
  EXPECT_EQ("/dev/input/mouse1", xinput_links()["mouse1"]);
}

// Locked out past the bound, the watcher says so once and keeps the events:
// the next event, or else the later retry, places the device.
TEST_F(HotplugTest, AfterGivingUpTheEventsStayPending) {
  struct Case {
    const char* why;
    const char* retry_later_ms;
    std::vector<std::string> next_events;
  };
  const Case cases[] = {
      {"the next event", "60000", {"event2"}},
      {"the later retry", "300", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    start_over();
    server_stand_in server;
    write_file(k_locked, "");
    watcher_process watcher({"20", "200", c.retry_later_ms});
    kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
    watcher.events({"event5"});
    const auto deadline = steady_clock::now() + k_patience;
    while (read_file(k_watcher_log).value_or("").empty() &&
           steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string gave_up = read_file(k_watcher_log).value_or("");
    EXPECT_TRUE(gave_up.starts_with(
        "stationhotplug: another writer kept the tables locked through "))
        << gave_up;
    EXPECT_TRUE(gave_up.ends_with(" runs; the devices are placed at the "
                                  "next event, or in " +
                                  std::to_string(std::stoi(c.retry_later_ms) /
                                                 1000) +
                                  " s\n"))
        << gave_up;
    EXPECT_EQ(0, server.signals());
    fs::remove(k_locked);
    watcher.events(c.next_events);
    const std::string said = watcher.finish();
    EXPECT_EQ(gave_up + "mouse of station 1 is now /dev/input/mouse1\n", said);
    EXPECT_EQ("/dev/input/mouse1", xinput_links()["mouse1"]);
    EXPECT_EQ(1, server.signals());
    const std::vector<std::string> made = runs();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ("-r", made.back());
    EXPECT_EQ(made.size() - 1,
              static_cast<std::size_t>(std::count(made.begin(), made.end(),
                                                  "-r locked")));
  }
}

}  // namespace
}  // namespace station::testing
