// The hot-plug path from event to signal, in a private root: the resident
// watcher of stationhotplug (fed through a pipe in place of udev's
// monitor), its run of stationinput -r and xsignal as real programs, up to
// the moment a stand-in display server takes SIGUSR2. udev's part is left
// out, and so is the debounce: each figure is the wall time less the quiet
// period the watcher waits after the last event.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "hotplug.h"
#include "system_test_support.h"

namespace {

using namespace station::testing;
using std::chrono::steady_clock;

// A child that writes one byte to a pipe for every SIGUSR2, its pid in
// /var/run/x.pid (written after it started).
class server_stand_in {
 public:
  server_stand_in() {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
      std::abort();
    sigset_t usr2, old;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &usr2, &old);
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) {
        if (::sigwaitinfo(&usr2, nullptr) == SIGUSR2 &&
            ::write(report[1], "S", 1) != 1)
          ::_exit(0);
      }
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    report_ = report[0];
    write_file("/var/run/x.pid", std::to_string(pid_) + "\n");
    ::chmod("/var/run/x.pid", 0644);
  }
  ~server_stand_in() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(report_);
  }
  // Waits for the next signal.
  void wait_for_signal() {
    char byte = 0;
    if (::read(report_, &byte, 1) != 1)
      std::abort();
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// The watcher in a child of its own, reading events from a pipe; ended
// (the pipe closed, its last run waited for) when this goes.
class watcher_child {
 public:
  watcher_child() {
    int events[2];
    if (::pipe2(events, O_CLOEXEC) != 0)
      std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(events[1]);
      const auto source = station::hotplug::open_line_source(events[0]);
      ::_exit(station::hotplug::watch(
          *source, station::hotplug::run_programs{STATIONINPUT_BIN,
                                                  XSIGNAL_BIN}));
    }
    ::close(events[0]);
    events_ = events[1];
  }
  ~watcher_child() {
    ::close(events_);
    ::waitpid(pid_, nullptr, 0);
  }
  // One line per event, as udev's monitor hands them over.
  void events(const std::string& lines) {
    if (::write(events_, lines.data(), lines.size()) !=
        static_cast<ssize_t>(lines.size()))
      std::abort();
  }

 private:
  pid_t pid_ = -1;
  int events_ = -1;
};

// Two stations, three devices, after the boot run.
std::string base_listing() {
  return device_block("usb-0000:00:1d.0-1.1/input0", "kbd event2") +
         device_block("usb-0000:00:1d.0-1.2/input0", "mouse0 event3") +
         device_block("usb-0000:00:1d.0-2.1/input0", "kbd event4");
}

// Plugs station 1's mouse when it is out, unplugs it when it is in.
void plug_or_unplug_mouse(bool& plugged) {
  plugged = !plugged;
  set_device_listing(
      base_listing() +
      (plugged ? device_block("usb-0000:00:1d.0-2.2/input0", "mouse1 event5")
               : ""));
}

void lay_machine() {
  lay_fresh_root();
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(base_listing());
  if (run_stationinput({}).status != 1)
    std::abort();
  // The watcher finds no node in this root's /sys/class/input and makes
  // one run at start: a run with -r beforehand leaves it nothing to change,
  // and so nothing to signal.
  if (run_stationinput({"-r"}).status != 1)
    std::abort();
}

// Time of one pass, the debounce aside.
double seconds_less_debounce(steady_clock::time_point start) {
  const std::chrono::duration<double> took = steady_clock::now() - start;
  return took.count() -
         std::chrono::duration<double>(station::hotplug::k_quiet_period)
             .count();
}

// For comparison: one run of stationinput -r with xsignal as an
// administrator would make it.
void BM_RunAndSignalByHand(benchmark::State& state) {
  lay_machine();
  server_stand_in server;
  bool plugged = false;
  for (auto _ : state) {
    plug_or_unplug_mouse(plugged);
    const auto start = steady_clock::now();
    run_stationinput({"-r"});
    run_program(XSIGNAL_BIN, {});
    server.wait_for_signal();
    const std::chrono::duration<double> took = steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
}
BENCHMARK(BM_RunAndSignalByHand)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One mouse plugged, then unplugged on the next pass: two node events, one
// run, one signal.
void BM_PlugToSignal(benchmark::State& state) {
  lay_machine();
  server_stand_in server;
  watcher_child watcher;
  bool plugged = false;
  for (auto _ : state) {
    plug_or_unplug_mouse(plugged);
    const auto start = steady_clock::now();
    watcher.events("mouse1\nevent5\n");
    server.wait_for_signal();
    state.SetIterationTime(seconds_less_debounce(start));
  }
}
BENCHMARK(BM_PlugToSignal)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Eight mice on a new hub (sixteen node events), then gone again on the
// next pass: up to the signal.
void BM_BurstOfEight(benchmark::State& state) {
  lay_machine();
  server_stand_in server;
  watcher_child watcher;
  std::string eight;
  std::string nodes;
  for (int port = 1; port <= 8; ++port) {
    const std::string n = std::to_string(port);
    const std::string event = "event" + std::to_string(10 + port);
    eight += device_block("usb-0000:00:1d.1-1." + n + "/input0",
                          "mouse" + n + " " + event);
    nodes += "mouse" + n + "\n" + event + "\n";
  }
  bool plugged = false;
  for (auto _ : state) {
    plugged = !plugged;
    set_device_listing(base_listing() + (plugged ? eight : ""));
    const auto start = steady_clock::now();
    watcher.events(nodes);
    server.wait_for_signal();
    state.SetIterationTime(seconds_less_debounce(start));
  }
}
BENCHMARK(BM_BurstOfEight)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
