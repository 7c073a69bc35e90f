// The one-writer lock: every program that rewrites the tables, the links,
// the status file or the memory of absent devices holds it exclusively for
// its whole read-decide-write cycle; readers take it shared for a moment.
//
// Only root may take it: the lock file is 0600 in a directory of mode 0700,
// whatever the umask of whoever made them, so an ordinary user cannot open it
// and hold the stations' writers off (flock needs no write access).
//
// The lock file also tells whether a writer was cut short: a writer writes
// its process id into it when it takes the lock and empties it when it lets
// go, so a writer that finds it non-empty knows a temporary file may be left
// over, and a clean run lists no directory to find out.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "stationutils.h"

namespace station {
namespace {

// Between two tries; short, since a writer's cycle takes milliseconds.
constexpr auto k_retry_pause = std::chrono::milliseconds(5);
constexpr mode_t k_state_dir_mode = 0700;
constexpr mode_t k_lock_mode = 0600;

// Who opens the lock file: a writer or reader of the tables (the lock file
// and its directory are made when missing), or a reader that must change
// nothing at all (only a lock file that is there, opened read-only).
enum class lock_access { may_create, read_only };

constexpr int k_lock_open_flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

unique_fd open_lock_file(lock_access access) {
  if (access == lock_access::read_only)
    return unique_fd(::open(k_lock_path, O_RDONLY | k_lock_open_flags));
  if (::mkdir(k_state_dir, k_state_dir_mode) == 0)
    ::chmod(k_state_dir, k_state_dir_mode);  // the umask may have taken bits
  else if (errno != EEXIST)
    return unique_fd();
  unique_fd fd(
      ::open(k_lock_path, O_RDWR | O_CREAT | k_lock_open_flags, k_lock_mode));
  // Without write access (a reader, a read-only /var/lib) the lock is taken
  // through a read-only open.
  if (!fd && (errno == EACCES || errno == EROFS))
    fd = unique_fd(::open(k_lock_path, O_RDONLY | k_lock_open_flags));
  return fd;
}

// Brings the lock file to the lock's own mode when its owner runs (one made
// by an earlier version, or under another umask, may differ).
void set_lock_mode(int fd, const struct stat& st) {
  if ((st.st_mode & 07777) != k_lock_mode && st.st_uid == ::geteuid())
    ::fchmod(fd, k_lock_mode);
}

// A hexadecimal or decimal field of /proc/locks.
template <typename Number>
bool parse_field(std::string_view text, Number& value, int base) {
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The fields of a line, as blanks separate them.
std::vector<std::string_view> blank_separated_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  for (;;) {
    while (pos < line.size() && is_space(line[pos]))
      ++pos;
    if (pos == line.size())
      return fields;
    const std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos]))
      ++pos;
    fields.push_back(line.substr(start, pos - start));
  }
}

// The process /proc/locks names as holding a lock on the file with this
// device and inode: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF".
// Waiters ("1: -> FLOCK ...") are passed over.
std::optional<long> find_lock_holder(std::string_view locks, dev_t device,
                                     ino_t inode) {
  while (!locks.empty()) {
    const std::vector<std::string_view> fields =
        blank_separated_fields(take_line(locks));
    if (fields.size() < 6 || fields[1] == "->")
      continue;
    const std::string_view where = fields[5];
    const std::size_t first = where.find(':');
    const std::size_t second = where.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos)
      continue;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode_number = 0;
    long pid = 0;
    if (parse_field(where.substr(0, first), major_number, 16) &&
        parse_field(where.substr(first + 1, second - first - 1), minor_number,
                    16) &&
        parse_field(where.substr(second + 1), inode_number, 10) &&
        parse_field(fields[4], pid, 10) && major_number == ::major(device) &&
        minor_number == ::minor(device) && inode_number == inode && pid > 0)
      return pid;
  }
  return std::nullopt;
}

}  // namespace

// A lock moved from holds nothing.
state_lock::state_lock(state_lock&& other) noexcept
    : fd_(std::move(other.fd_)),
      status_(std::exchange(other.status_, lock_status::unavailable)),
      error_(other.error_),
      marked_(std::exchange(other.marked_, false)),
      leftovers_possible_(other.leftovers_possible_) {}

state_lock& state_lock::operator=(state_lock&& other) noexcept {
  release();
  fd_ = std::move(other.fd_);
  status_ = std::exchange(other.status_, lock_status::unavailable);
  error_ = other.error_;
  marked_ = std::exchange(other.marked_, false);
  leftovers_possible_ = other.leftovers_possible_;
  return *this;
}

// A writer that got this far left nothing behind: its mark goes. Closing
// the descriptor releases the lock.
void state_lock::release() {
  if (marked_ && fd_)
    (void)::ftruncate(fd_.get(), 0);
  marked_ = false;
  fd_.close();
}

state_lock::~state_lock() { release(); }

std::string state_lock::holder() const {
  struct stat st;
  if (!fd_ || ::fstat(fd_.get(), &st) != 0)
    return {};
  const std::optional<std::string> locks = read_whole_file("/proc/locks");
  if (!locks)
    return {};
  const std::optional<long> pid = find_lock_holder(*locks, st.st_dev, st.st_ino);
  if (!pid)
    return {};
  std::string text = "process " + std::to_string(*pid);
  const std::string comm_path = "/proc/" + std::to_string(*pid) + "/comm";
  if (std::optional<std::string> comm = read_whole_file(comm_path.c_str())) {
    if (!comm->empty() && comm->back() == '\n')
      comm->pop_back();
    text += " (" + *comm + ")";
  }
  return text;
}

std::string describe_lock_holder(const state_lock& lock) {
  const std::string holder = lock.holder();
  return holder.empty() ? "another program" : holder;
}

bool state_lock::wait_for(int operation, int wait_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (::flock(fd_.get(), operation | LOCK_NB) == 0)
      return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = errno;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      status_ = lock_status::timed_out;
      return false;
    }
    std::this_thread::sleep_for(k_retry_pause);
  }
}

bool state_lock::hold(unique_fd fd, int operation, int wait_ms,
                      struct stat& st) {
  if (!fd) {
    error_ = errno;
    return false;
  }
  fd_ = std::move(fd);
  if (!wait_for(operation, wait_ms))
    return false;
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = EINVAL;
    fd_.close();
    return false;
  }
  status_ = lock_status::held;
  return true;
}

state_lock take_state_lock(lock_mode mode, int wait_ms) {
  state_lock lock;
  struct stat st;
  if (!lock.hold(open_lock_file(lock_access::may_create),
                 mode == lock_mode::exclusive ? LOCK_EX : LOCK_SH, wait_ms, st))
    return lock;
  set_lock_mode(lock.fd_.get(), st);
  if (mode == lock_mode::exclusive) {
    lock.leftovers_possible_ = st.st_size > 0;
    const std::string mark = std::to_string(writer_pid()) + "\n";
    lock.marked_ = ::pwrite(lock.fd_.get(), mark.data(), mark.size(), 0) ==
                   static_cast<ssize_t>(mark.size());
  }
  return lock;
}

state_lock take_state_lock_read_only(int wait_ms) {
  state_lock lock;
  struct stat st;
  lock.hold(open_lock_file(lock_access::read_only), LOCK_SH, wait_ms, st);
  return lock;
}

}  // namespace station
