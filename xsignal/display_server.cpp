// The display server xsignal tells, as the pid file names it: the checks
// of the file and of the process, and the signal itself. xsignal and
// stationctl both tell the server through here.
#include "display_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// This C library's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>

#include "pid_file.h"
#include "unique_fd.h"

namespace xsignal {
namespace {

constexpr char k_pid_path[] = "/var/run/x.pid";

// init, which a display server never is.
constexpr pid_t k_init_pid = 1;
// A /proc/<pid>/stat line is a few hundred bytes.
constexpr std::size_t k_max_stat_bytes = 4096;

// The whole text of an opened file when it holds fewer than `size` bytes;
// nothing when it cannot be read or fills `size` bytes.
std::optional<std::string> read_shorter_than(int fd, std::size_t size) {
  std::string text(size, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0) {
      text.resize(used);
      return text;
    }
    used += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The whole text of the pid file, or nothing when it cannot be read or
// holds more than k_max_pid_chars characters: a tenth one refuses the file.
std::optional<std::string> read_pid_text(int fd) {
  return read_shorter_than(fd, k_max_pid_chars + 1);
}

// The text of /proc/<pid>/stat, read without blocking and up to a bound;
// nothing when the process is gone or the text does not fit.
std::optional<std::string> read_stat_text(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const station::unique_fd file(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0)
    return std::nullopt;
  return read_shorter_than(file.get(), k_max_stat_bytes);
}

// The wall-clock time of boot, as the kernel counts process start times
// from it.
std::optional<timespec> boot_time() {
  timespec now{}, since_boot{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0)
    return std::nullopt;
  timespec boot{now.tv_sec - since_boot.tv_sec,
                now.tv_nsec - since_boot.tv_nsec};
  if (boot.tv_nsec < 0) {
    boot.tv_nsec += 1000000000;
    --boot.tv_sec;
  }
  return boot;
}

// True when the process still is the one that wrote the pid file: it
// started no later than the file's last change. A pid that a later program
// has taken over, or one whose start cannot be placed, is not trusted.
bool started_before_pid_file(pid_t pid, const timespec& written) {
  const std::optional<std::string> stat_text = read_stat_text(pid);
  if (!stat_text)
    return false;
  const std::optional<std::uint64_t> start = parse_start_ticks(*stat_text);
  const std::optional<timespec> boot = boot_time();
  if (!start || !boot)
    return false;
  return !started_after(*start, ::sysconf(_SC_CLK_TCK), *boot, written);
}

// The process the pid file names, when the file can be trusted to name it:
// or why not (no file at all, or one that is refused). The checks are made
// on the opened file itself, so the file cannot be swapped between check
// and read. A symbolic link at the path is refused (O_NOFOLLOW), and
// O_NONBLOCK keeps a FIFO there from stalling the open. The owner must be
// root or the effective user, whose rights kill() uses: a setuid xsignal
// then trusts no file its real user could have written.
struct named_process {
  pid_t pid = 0;
  timespec written{};  // the pid file's last change
};
struct pid_reading {
  std::optional<named_process> named;
  server_told why = server_told::refused;  // when nothing is named
};
pid_reading read_trusted_pid() {
  const station::unique_fd file(
      ::open(k_pid_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0)
    return {std::nullopt,
            errno == ENOENT ? server_told::none_named : server_told::refused};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !pid_file_trusted(st, ::geteuid()))
    return {};
  const std::optional<std::string> text = read_pid_text(file.get());
  if (!text)
    return {};
  const std::optional<pid_t> pid = parse_pid_text(*text);
  if (!pid || *pid == k_init_pid)
    return {};
  return {named_process{*pid, st.st_mtim}, server_told::signalled};
}

}  // namespace

// Holding the process by a pidfd while its start time is checked, the
// signal cannot reach a program that took the pid over in between: once the
// process is gone, the pidfd signals nothing. A process that is gone, or
// that started after the pid file was written (a pid taken over), is no
// server that runs.
server_told signal_display_server() {
  const pid_reading reading = read_trusted_pid();
  if (!reading.named)
    return reading.why;
  const station::unique_fd process(::pidfd_open(reading.named->pid, 0));
  if (process.get() < 0)
    return server_told::none_named;
  if (!started_before_pid_file(reading.named->pid, reading.named->written))
    return server_told::none_named;
  if (::pidfd_send_signal(process.get(), SIGUSR2, nullptr, 0) != 0)
    return server_told::refused;
  return server_told::signalled;
}

}  // namespace xsignal
