// The one-writer lock: every program that rewrites the tables, the links,
// the status file or the memory of absent devices holds it exclusively for
// its whole read-decide-write cycle; readers take it shared for a moment.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "stationutils.h"

namespace station {
namespace {

// Between two tries; short, since a writer's cycle takes milliseconds.
constexpr auto k_retry_pause = std::chrono::milliseconds(5);

unique_fd open_lock_file() {
  if (::mkdir(k_state_dir, 0755) != 0 && errno != EEXIST)
    return unique_fd();
  constexpr int k_flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  unique_fd fd(::open(k_lock_path, O_RDWR | O_CREAT | k_flags, 0644));
  // Without write access (a reader, a read-only /var/lib) the lock is taken
  // through a read-only open.
  if (!fd && (errno == EACCES || errno == EROFS))
    fd = unique_fd(::open(k_lock_path, O_RDONLY | k_flags));
  if (!fd)
    return fd;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fd.close();
    errno = EINVAL;
  }
  return fd;
}

}  // namespace

// A lock moved from holds nothing.
state_lock::state_lock(state_lock&& other) noexcept
    : fd_(std::move(other.fd_)),
      status_(std::exchange(other.status_, lock_status::unavailable)),
      error_(other.error_) {}

state_lock& state_lock::operator=(state_lock&& other) noexcept {
  fd_ = std::move(other.fd_);
  status_ = std::exchange(other.status_, lock_status::unavailable);
  error_ = other.error_;
  return *this;
}

// Closing the descriptor releases the lock.
state_lock::~state_lock() = default;

state_lock take_state_lock(lock_mode mode, int wait_ms) {
  state_lock lock;
  lock.fd_ = open_lock_file();
  if (!lock.fd_) {
    lock.error_ = errno;
    return lock;
  }
  const int fd = lock.fd_.get();
  const int operation =
      (mode == lock_mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (::flock(fd, operation) == 0) {
      lock.status_ = lock_status::held;
      return lock;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      lock.error_ = errno;
      return lock;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.status_ = lock_status::timed_out;
      return lock;
    }
    std::this_thread::sleep_for(k_retry_pause);
  }
}

}  // namespace station
