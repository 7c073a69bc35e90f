// The runner the hot-plug unit starts: one run of `stationinput -r` after
// the events settle, then `xsignal` when a link under /etc/X11/Xinput
// changed, again while events arrived during the run.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "event_files.h"
#include "hotplug.h"
#include "stationutils.h"
#include "unique_dir.h"

namespace station::hotplug {
namespace {

// stationinput ends a run it completed with status 1, and with 255 when the
// links could not be made; 75 when another writer kept the tables locked and
// it changed nothing, so the run is worth making again.
constexpr int k_stationinput_done = 1;
constexpr int k_stationinput_locked_out = 75;
// How often a run locked out is made again before the runner gives up.
constexpr int k_locked_out_retries = 3;

// The exit status of `path` run with `args`, stdin on /dev/null; -1 when it
// could not be started or was killed, which is said on standard error.
int run_program(const std::string& path, std::vector<std::string> args) {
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
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0)
      ::dup2(null_in, 0);
    ::execv(path.c_str(), argv.data());
    std::fprintf(stderr, "stationhotplug: cannot run %s: %s\n", path.c_str(),
                 std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 127)
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "stationhotplug: %s was killed by signal %d\n",
                 path.c_str(), WTERMSIG(status));
  return -1;
}

link_map read_links() {
  link_map links;
  const unique_dir dir = open_dir(k_xinput_dir);
  if (!dir)
    return links;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
      continue;
    char target[PATH_MAX];
    const ssize_t n =
        ::readlinkat(::dirfd(dir.get()), entry->d_name, target, sizeof target);
    if (n >= 0)
      links.emplace(entry->d_name,
                    std::string(target, static_cast<std::size_t>(n)));
  }
  return links;
}

// Waits until the events settle; the number of the last one recorded then.
std::uint64_t wait_for_quiet(run_turn turn) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const latest_event latest = read_latest_event_and_age();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const std::chrono::milliseconds left = quiet_left(latest.age, waited, turn);
    if (left.count() == 0)
      return latest.number;
    std::this_thread::sleep_for(left);
  }
}

enum class run_result { done, failed, locked_out };

// One run and, when a link changed, the signal.
run_result run_once(const run_programs& programs) {
  const link_map before = read_links();
  const int status = run_program(programs.stationinput, {"-r"});
  if (status == k_stationinput_locked_out)
    return run_result::locked_out;
  if (status != k_stationinput_done && status != -1)
    std::fprintf(stderr, "stationhotplug: %s -r ended with status %d\n",
                 programs.stationinput.c_str(), status);
  // A run that failed part-way may still have moved links: the server is
  // told whenever one changed.
  if (links_changed(before, read_links()))
    run_program(programs.xsignal, {});
  return status == k_stationinput_done ? run_result::done : run_result::failed;
}

}  // namespace

int run_for_event(std::uint64_t event, const run_programs& programs) {
  state_file runs;
  if (!runs.open_locked(k_runs_path, LOCK_EX))
    return 1;
  int result = 0;
  int locked_out = 0;
  for (run_turn turn = run_turn::first;; turn = run_turn::follow_up) {
    const std::uint64_t latest = read_latest_event();
    if (!run_needed(event, runs.read_number(), latest))
      return result;
    event = wait_for_quiet(turn);
    const run_result run = run_once(programs);
    // A run that found the tables locked saw nothing: the same events need
    // a run again, up to a bound so a lock held for good ends the unit.
    if (run == run_result::locked_out && ++locked_out <= k_locked_out_retries)
      continue;
    if (run != run_result::done)
      result = 1;
    // The run began after `event`: any later one, even one the run happened
    // to see, leads to one more run. Written after the run, so that a run
    // killed part-way is made again by the next instance.
    if (!runs.write_number(event))
      return 1;
  }
}

}  // namespace station::hotplug
