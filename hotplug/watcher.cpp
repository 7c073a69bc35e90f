// The resident watcher: waits for events and signals in one poll, makes one
// run at a time once the events settle, and keeps every event pending until
// a run that began after it has completed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "hotplug.h"

namespace station::hotplug {
namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds since(steady::time_point then, steady::time_point now) {
  return std::chrono::duration_cast<milliseconds>(now - then);
}

// Starts `path` with `args`, stdin on /dev/null and no signal blocked; its
// pid, or -1 (said on standard error).
pid_t start_program(const std::string& path, std::vector<std::string> args) {
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (std::string& word : args)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "stationhotplug: cannot start %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return -1;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0)
      ::dup2(null_in, 0);
    ::execv(path.c_str(), argv.data());
    std::fprintf(stderr, "stationhotplug: cannot run %s: %s\n", path.c_str(),
                 std::strerror(errno));
    ::_exit(127);
  }
  return pid;
}

// The exit status of a program that ended, or -1 when it could not run or
// was killed (said on standard error).
int exit_status(const std::string& path, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) != 127)
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "stationhotplug: %s was killed by signal %d\n",
                 path.c_str(), WTERMSIG(status));
  return -1;
}

// Runs xsignal to its end: it only reads a pid file and sends one signal.
void run_xsignal(const std::string& path) {
  const pid_t pid = start_program(path, {});
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class watcher {
 public:
  watcher(event_source& source, const run_programs& programs,
          const watch_timing& timing, int signals)
      : source_(source), programs_(programs), timing_(timing),
        signals_(signals) {}

  // Owes one run at once, as for events that came before the watcher
  // listened.
  void owe_run(steady::time_point now) { note_event(now - k_quiet_period); }
  int loop();

 private:
  void note_event(steady::time_point now);
  void take_events(steady::time_point now);
  void take_signals(steady::time_point now);
  void start_run_when_due(steady::time_point now);
  void end_run(int status, steady::time_point now);
  void tell_what_changed();
  int poll_timeout(steady::time_point now) const;

  event_source& source_;
  const run_programs& programs_;
  const watch_timing& timing_;
  const int signals_;

  // An event no completed run began after is pending.
  bool pending_ = false;
  steady::time_point last_event_{};
  steady::time_point wait_began_{};
  run_turn turn_ = run_turn::first;
  // No run begins before this (a pause after a lock-out).
  steady::time_point not_before_{};
  std::optional<steady::time_point> locked_out_since_;
  int locked_out_runs_ = 0;
  bool gave_up_ = false;

  pid_t run_pid_ = -1;
  link_map links_before_;

  bool stopping_ = false;
  bool source_ended_ = false;
  bool source_failed_ = false;
};

void watcher::note_event(steady::time_point now) {
  if (gave_up_) {
    // A new event is worth a new series of attempts.
    gave_up_ = false;
    locked_out_since_.reset();
    locked_out_runs_ = 0;
    not_before_ = now;
    turn_ = run_turn::first;
    wait_began_ = now;
  } else if (!pending_ && run_pid_ < 0) {
    turn_ = run_turn::first;
    wait_began_ = now;
  }
  pending_ = true;
  last_event_ = now;
}

void watcher::take_events(steady::time_point now) {
  const event_source::batch batch = source_.take();
  bool any = batch.lost;
  for (const std::string& node : batch.nodes)
    any = any || is_watched_node(node);
  if (any)
    note_event(now);
  if (batch.ended || batch.failed)
    source_ended_ = true;
  if (batch.failed)
    source_failed_ = true;
}

void watcher::take_signals(steady::time_point now) {
  signalfd_siginfo info{};
  while (::read(signals_, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT)
      stopping_ = true;
  }
  int status = 0;
  if (run_pid_ > 0 && ::waitpid(run_pid_, &status, WNOHANG) == run_pid_) {
    run_pid_ = -1;
    end_run(exit_status(programs_.stationinput, status), now);
  }
}

void watcher::start_run_when_due(steady::time_point now) {
  if (!pending_ || run_pid_ > 0 || stopping_ || now < not_before_)
    return;
  if (quiet_left(since(last_event_, now), since(wait_began_, now), turn_) >
      milliseconds(0))
    return;
  links_before_ = read_links();
  // The run begins after every event so far: they are its to see.
  pending_ = false;
  run_pid_ = start_program(programs_.stationinput, {"-r"});
  if (run_pid_ < 0)
    end_run(-1, now);
}

void watcher::tell_what_changed() {
  const link_map after = read_links();
  if (!links_changed(links_before_, after))
    return;
  const std::optional<std::string> memory = read_remembered_text();
  const remembered_list remembered = parse_remembered(memory.value_or(""));
  const std::string line = format_story_line(
      describe_link_changes(links_before_, after, remembered));
  std::fputs(line.c_str(), stderr);
  run_xsignal(programs_.xsignal);
}

void watcher::end_run(int status, steady::time_point now) {
  // A run that failed part-way may still have moved links: the server is
  // told whenever one changed.
  tell_what_changed();
  if (status == k_stationinput_locked_out) {
    // The run saw nothing: its events are pending still.
    pending_ = true;
    if (!locked_out_since_)
      locked_out_since_ = now;
    ++locked_out_runs_;
    const locked_out_plan plan = plan_after_locked_out(
        since(*locked_out_since_, now), timing_.locked_out_bound,
        timing_.locked_out_pause, timing_.locked_out_retry_later);
    if (plan.gave_up && !gave_up_)
      std::fprintf(stderr,
                   "stationhotplug: another writer kept the tables locked "
                   "through %d runs; the devices are placed at the next "
                   "event, or in %lld s\n",
                   locked_out_runs_,
                   static_cast<long long>(plan.retry_in.count() / 1000));
    gave_up_ = plan.gave_up;
    not_before_ = now + plan.retry_in;
    turn_ = run_turn::follow_up;
    wait_began_ = now;
    return;
  }
  locked_out_since_.reset();
  locked_out_runs_ = 0;
  gave_up_ = false;
  not_before_ = now;
  if (status != k_stationinput_done && status != -1)
    std::fprintf(stderr, "stationhotplug: %s -r ended with status %d\n",
                 programs_.stationinput.c_str(), status);
  if (pending_) {
    turn_ = run_turn::follow_up;
    wait_began_ = now;
  }
}

int watcher::poll_timeout(steady::time_point now) const {
  if (!pending_ || run_pid_ > 0 || stopping_)
    return -1;
  milliseconds wait =
      quiet_left(since(last_event_, now), since(wait_began_, now), turn_);
  if (not_before_ > now)
    wait = std::max(wait, since(now, not_before_) + milliseconds(1));
  return static_cast<int>(wait.count());
}

int watcher::loop() {
  for (;;) {
    const steady::time_point now = steady::now();
    start_run_when_due(now);
    if (run_pid_ < 0 && (stopping_ || (source_ended_ && !pending_)))
      return source_failed_ ? 1 : 0;
    pollfd fds[2] = {{signals_, POLLIN, 0}, {source_.fd(), POLLIN, 0}};
    const nfds_t count = source_ended_ || stopping_ ? 1 : 2;
    if (::poll(fds, count, poll_timeout(now)) < 0 && errno != EINTR) {
      std::fprintf(stderr, "stationhotplug: cannot wait for events: %s\n",
                   std::strerror(errno));
      return 1;
    }
    const steady::time_point woke = steady::now();
    if (fds[0].revents != 0)
      take_signals(woke);
    if (count > 1 && fds[1].revents != 0)
      take_events(woke);
  }
}

}  // namespace

int watch(event_source& source, const run_programs& programs,
          const watch_timing& timing) {
  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int sig : {SIGTERM, SIGINT, SIGCHLD})
    sigaddset(&wanted, sig);
  if (::sigprocmask(SIG_BLOCK, &wanted, nullptr) != 0)
    return 1;
  const unique_fd signals(
      ::signalfd(-1, &wanted, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals) {
    std::fprintf(stderr, "stationhotplug: cannot wait for signals: %s\n",
                 std::strerror(errno));
    return 1;
  }
  watcher w(source, programs, timing, signals.get());
  // Events that came before the watcher listened (between the boot run and
  // now, or while it was restarted) are owed one run. Ready once that is
  // decided: whatever changes from then on comes as an event.
  if (startup_run_owed())
    w.owe_run(steady::now());
  notify_ready();
  return w.loop();
}

}  // namespace station::hotplug
