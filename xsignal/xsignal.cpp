// xsignal: sends SIGUSR2 to the display server named in /var/run/x.pid.
// It ignores its arguments, prints nothing and ends with status 1 on every
// path, whether the signal was sent or not; only the lone argument --version
// prints the version and ends with status 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "pid_file.h"

namespace {

constexpr char k_pid_path[] = "/var/run/x.pid";
constexpr int k_exit_status = 1;

// Closes the pid file on every path out.
class fd_owner {
 public:
  explicit fd_owner(int fd) : fd_(fd) {}
  ~fd_owner() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole text of the pid file, or nothing when it cannot be read or
// holds more than k_max_pid_chars characters: a tenth one refuses the file.
std::optional<std::string> read_pid_text(int fd) {
  char buf[xsignal::k_max_pid_chars + 1];
  std::size_t used = 0;
  while (used < sizeof buf) {
    const ssize_t n = ::read(fd, buf + used, sizeof buf - used);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      return std::string(buf, used);
    used += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The process the pid file names, when the file can be trusted to name it.
// The checks are made on the opened file itself, so the file cannot be
// swapped between check and read. A symbolic link at the path is refused
// (O_NOFOLLOW), and O_NONBLOCK keeps a FIFO there from stalling the open.
// The owner must be root or the effective user, whose rights kill() uses:
// a setuid xsignal then trusts no file its real user could have written.
std::optional<pid_t> read_trusted_pid() {
  const fd_owner file(
      ::open(k_pid_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0)
    return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 ||
      !xsignal::pid_file_trusted(st, ::geteuid()))
    return std::nullopt;
  const std::optional<std::string> text = read_pid_text(file.get());
  if (!text)
    return std::nullopt;
  return xsignal::parse_pid_text(*text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("xsignal " STATION_VERSION);
    return 0;
  }
  if (const std::optional<pid_t> pid = read_trusted_pid())
    ::kill(*pid, SIGUSR2);  // a process that is gone is not our concern
  return k_exit_status;
}
