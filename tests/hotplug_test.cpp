// The hot-plug path end to end in the private root. The test stands in for
// the kernel (it changes the listing and /sys/class/input as a plug would),
// for udev (it runs the PROGRAM of 70-stations.rules for each event) and for
// systemd (it starts, without waiting, the ExecStart of the instance of
// stationinput-hotplug@.service the rule's RUN names). A stand-in display
// server records every SIGUSR2. stationinput runs through a wrapper that
// logs its arguments and, when a test asks, holds the run until told to go.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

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
const std::string k_runner_log = k_scratch + "/runner.log";
// Every wait of these tests is bounded: a fault fails, it never hangs.
constexpr auto k_patience = std::chrono::seconds(30);

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// The text between the quotes of KEY="..." in a udev rule.
std::string rule_value(const std::string& rules, const std::string& key) {
  const std::size_t at = rules.find(key + "=\"");
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + key.size() + 2;
  return rules.substr(start, rules.find('"', start) - start);
}

std::string unit_value(const std::string& unit, const std::string& key) {
  std::istringstream in(unit);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "="))
      return line.substr(key.size() + 1);
  }
  return "";
}

// Runs stationinput, logging its arguments; when `hold` exists, it then
// says so with `held` and waits for `go` before it ends.
void write_wrapper() {
  write_file(k_wrapper,
             "#!/bin/sh\necho \"$*\" >>" + k_run_log +
                 "\n" STATIONINPUT_BIN " \"$@\"\nstatus=$?\nif [ -e " + k_hold +
                 " ]; then\n  : >" + k_held + "\n  i=0\n  while [ ! -e " +
                 k_go +
                 " ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                 "fi\nexit $status\n");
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

// udev and systemd, as far as the hot-plug path meets them.
class hotplug_path {
 public:
  hotplug_path() {
    const std::string rules =
        read_test_data("../../contrib/udev/70-stations.rules");
    record_ = split_words(rule_value(rules, "PROGRAM"));
    const std::vector<std::string> run = split_words(rule_value(rules, "RUN+"));
    const std::vector<std::string> start = {"/usr/bin/systemctl", "--no-block",
                                            "start",
                                            "stationinput-hotplug@%c.service"};
    EXPECT_EQ(start, run) << "the rule must start the unit without waiting";
    const std::string unit =
        read_test_data("../../contrib/systemd/stationinput-hotplug@.service");
    exec_start_ = split_words(unit_value(unit, "ExecStart"));
    const std::map<std::string, std::string> installed = {
        {"/usr/sbin/stationhotplug", STATIONHOTPLUG_BIN},
        {"/usr/sbin/stationinput", k_wrapper},
        {"/usr/sbin/xsignal", XSIGNAL_BIN}};
    for (std::vector<std::string>* words : {&record_, &exec_start_}) {
      for (std::string& word : *words) {
        if (const auto it = installed.find(word); it != installed.end())
          word = it->second;
      }
    }
    EXPECT_EQ(std::vector<std::string>({STATIONHOTPLUG_BIN, "record"}),
              record_);
  }
  ~hotplug_path() { settle(); }

  // `count` uevents at once, as udev's parallel workers handle the nodes of
  // a device or a hub: the rule's PROGRAM numbers each, and its RUN has
  // systemd start the unit's instance for that number.
  void events(int count) {
    ASSERT_FALSE(record_.empty());
    const std::vector<std::string> args(record_.begin() + 1, record_.end());
    std::vector<run_result> results(static_cast<std::size_t>(count));
    std::vector<std::thread> workers;
    for (run_result& result : results)
      workers.emplace_back([&] { result = run_program(record_[0], args); });
    for (std::thread& worker : workers)
      worker.join();
    for (const run_result& r : results) {
      ASSERT_EQ(0, r.status) << r.err;
      ASSERT_FALSE(r.out.empty());
      start_instance(r.out.substr(0, r.out.size() - 1));
    }
  }
  void event() { events(1); }

  // Waits until every instance started has ended, each with status 0.
  void settle() {
    const auto deadline = steady_clock::now() + k_patience;
    while (!instances_.empty()) {
      int status = 0;
      const pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid > 0) {
        std::erase(instances_, pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "an instance ended with " << status << ": "
            << read_file(k_runner_log).value_or("");
      } else if (steady_clock::now() > deadline) {
        for (const pid_t left : instances_) {
          ::kill(left, SIGKILL);
          ::waitpid(left, nullptr, 0);
        }
        instances_.clear();
        ADD_FAILURE() << "the hot-plug runs did not end";
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    EXPECT_EQ("", read_file(k_runner_log).value_or(""));
  }

 private:
  void start_instance(const std::string& number) {
    std::vector<std::string> words = exec_start_;
    for (std::string& word : words) {
      if (word == "%i")
        word = number;
    }
    std::vector<char*> argv = exec_argv(words);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int log = ::open(k_runner_log.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      const int null_in = ::open("/dev/null", O_RDONLY);
      ::dup2(null_in, 0);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    instances_.push_back(pid);
  }

  std::vector<std::string> record_;
  std::vector<std::string> exec_start_;
  std::vector<pid_t> instances_;
};

// The display server as xsignal meets it: a child whose pid is written to
// /var/run/x.pid after it started. It writes 'S' to a pipe for every
// SIGUSR2 it takes and 'R' when asked (SIGWINCH) to report. A pending
// SIGUSR2 is taken before a SIGWINCH sent later (lower numbers first), so a
// report counts every signal xsignal sent before it.
class server_stand_in {
 public:
  server_stand_in() {
    int report[2];
    EXPECT_EQ(0, ::pipe2(report, O_CLOEXEC));
    sigset_t wanted, old;
    sigemptyset(&wanted);
    for (const int sig : {SIGUSR2, SIGWINCH, SIGTERM})
      sigaddset(&wanted, sig);
    ::sigprocmask(SIG_BLOCK, &wanted, &old);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      for (;;) {
        const int sig = ::sigwaitinfo(&wanted, nullptr);
        const char byte = sig == SIGUSR2 ? 'S' : sig == SIGWINCH ? 'R' : 'E';
        if (byte == 'E' || ::write(report[1], &byte, 1) != 1)
          ::_exit(0);
      }
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    report_ = report[0];
    write_file("/var/run/x.pid", std::to_string(pid_) + "\n");
    fs::permissions("/var/run/x.pid",
                    fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::group_read | fs::perms::others_read);
  }
  ~server_stand_in() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(report_);
  }
  server_stand_in(const server_stand_in&) = delete;
  server_stand_in& operator=(const server_stand_in&) = delete;

  // The signals taken since the last report.
  int signals() {
    ::kill(pid_, SIGWINCH);
    int count = 0;
    const auto deadline = steady_clock::now() + k_patience;
    for (;;) {
      pollfd fd{report_, POLLIN, 0};
      if (steady_clock::now() > deadline || ::poll(&fd, 1, 100) < 0) {
        ADD_FAILURE() << "the stand-in server did not report";
        return -1;
      }
      char byte = 0;
      if ((fd.revents & POLLIN) == 0 || ::read(report_, &byte, 1) != 1)
        continue;
      if (byte == 'R')
        return count;
      ++count;
    }
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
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

TEST_F(HotplugTest, PlugAndUnplugMoveTheLinkAndSignalOnlyOnAChange) {
  server_stand_in server;
  hotplug_path udev;

  // Station 1's mouse: two nodes, two events, one run.
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  udev.events(2);
  udev.settle();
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

  // Unplugged: its link goes to the placeholder.
  kernel.unplug(5);
  udev.events(2);
  udev.settle();
  EXPECT_EQ(links_with(k_fixture_links), xinput_links());
  expect_runs(1, 2);
  EXPECT_EQ(1, server.signals());

  // An event that changes nothing (udevadm trigger): a run, no signal.
  udev.event();
  udev.settle();
  EXPECT_EQ(links_with(k_fixture_links), xinput_links());
  EXPECT_EQ(1u, new_runs());
  EXPECT_EQ(0, server.signals());
}

TEST_F(HotplugTest, ReplugToAnotherPortOfTheSameHubKeepsTheStation) {
  server_stand_in server;
  hotplug_path udev;
  kernel.unplug(3);
  udev.events(2);
  udev.settle();
  EXPECT_EQ("/dev/input/null", xinput_links()["mouse0"]);
  expect_runs(1, 2);
  EXPECT_EQ(1, server.signals());

  // Port 3 of hub 1: new nodes, and station 0 by the hub.
  kernel.plug(6, "usb-0000:00:1d.0-1.3/input0", {"mouse2", "event6"});
  udev.events(2);
  udev.settle();
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"mouse0", "/dev/input/mouse2"}}),
            xinput_links());
  expect_runs(1, 2);
  EXPECT_EQ(1, server.signals());
}

TEST_F(HotplugTest, BurstOfEightCostsAtMostTwoRunsAndOneSignal) {
  server_stand_in server;
  hotplug_path udev;
  std::map<std::string, std::string> expected = k_fixture_links;
  for (int port = 1; port <= 8; ++port) {
    const std::string n = std::to_string(port);
    kernel.plug(10 + port, "usb-0000:00:1d.1-1." + n + "/input0",
                {"mouse" + n, "event" + std::to_string(10 + port)});
    expected["mouse" + n] = "/dev/input/mouse" + n;
  }
  udev.events(16);
  udev.settle();
  EXPECT_EQ(links_with(expected), xinput_links());
  expect_runs(1, 2);
  // A second run, if any, changed nothing.
  EXPECT_EQ(1, server.signals());
}

TEST_F(HotplugTest, AnEventDuringARunLeadsToExactlyOneMoreRun) {
  server_stand_in server;
  hotplug_path udev;
  write_file(k_hold, "");
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  udev.event();
  ASSERT_TRUE(wait_for_file(k_held)) << "the first run did not begin";

  // The run has read the listing and has not ended yet.
  kernel.plug(6, "usb-0000:00:1d.1-1/input0", {"mouse2", "event6"});
  udev.events(2);
  fs::remove(k_hold);
  write_file(k_go, "");
  udev.settle();
  EXPECT_EQ(2u, new_runs());
  EXPECT_EQ(2, server.signals());
  // The second run brought in the device plugged during the first.
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"mouse1", "/dev/input/mouse1"},
                           {"mouse2", "/dev/input/mouse2"}}),
            xinput_links());
}

TEST_F(HotplugTest, KeyboardAbsentForOneRunComesBackToItsStation) {
  server_stand_in server;
  hotplug_path udev;
  kernel.unplug(4);
  udev.event();
  udev.settle();
  EXPECT_EQ("/dev/input/null", xinput_links()["keyboard1"]);
  EXPECT_EQ(1u, new_runs());
  EXPECT_EQ(1, server.signals());

  kernel.plug(7, k_kbd_b, {"event7"});
  udev.event();
  udev.settle();
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"keyboard1", "/dev/input/event7"}}),
            xinput_links());
  EXPECT_EQ(1u, new_runs());
  EXPECT_EQ(1, server.signals());
}

// Hub 2 enumerates after the boot run: the boot run takes what is there,
// and the hot-plug path brings the hub's keyboard and mouse in.
TEST_F(HotplugTest, HubLateAtBootArrivesThroughTheHotplugPath) {
  kernel.unplug(4);
  boot();
  EXPECT_EQ("/dev/input/null", xinput_links()["keyboard1"]);
  EXPECT_EQ("/dev/null", xinput_links()["mouse1"]);

  server_stand_in server;
  hotplug_path udev;
  kernel.plug(4, k_kbd_b, {"event4"});
  kernel.plug(5, k_mouse_b, {"mouse1", "event5"});
  udev.events(3);
  udev.settle();
  EXPECT_EQ(links_with(k_fixture_links +
                       std::map<std::string, std::string>{
                           {"mouse1", "/dev/input/mouse1"}}),
            xinput_links());
  expect_runs(1, 2);
  EXPECT_EQ(1, server.signals());
}

// A hot-plug run that can make no link (the directory went away) ends
// stationinput with 255: the instance fails, and the journal gets why from
// both programs. Nothing is signalled, and no table is written.
TEST_F(HotplugTest, ARunThatMakesNoLinkFailsTheInstance) {
  const std::optional<std::string> table = read_file("/etc/usbinput");
  std::filesystem::remove_all("/etc/X11/Xinput");
  const run_result recorded = run_program(STATIONHOTPLUG_BIN, {"record"});
  ASSERT_EQ(0, recorded.status) << recorded.err;
  ASSERT_FALSE(recorded.out.empty());
  const std::string number = recorded.out.substr(0, recorded.out.size() - 1);

  const run_result r = run_program(
      STATIONHOTPLUG_BIN, {"run", number, STATIONINPUT_BIN, XSIGNAL_BIN});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Error: Unable to make the links in /etc/X11/Xinput: No such file or "
      "directory\n"
      "stationhotplug: " STATIONINPUT_BIN " -r ended with status 255\n",
      r.err);
  EXPECT_EQ(table, read_file("/etc/usbinput"));
}

}  // namespace
}  // namespace station::testing
