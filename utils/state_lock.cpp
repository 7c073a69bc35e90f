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

#include "stationutils.h"

namespace station {
namespace {

// Between two tries; short, since a writer's cycle takes milliseconds.
constexpr auto k_retry_pause = std::chrono::milliseconds(5);

int open_lock_file() {
  if (::mkdir(k_state_dir, 0755) != 0 && errno != EEXIST)
    return -1;
  constexpr int k_flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(k_lock_path, O_RDWR | O_CREAT | k_flags, 0644);
  // Without write access (a reader, a read-only /var/lib) the lock is taken
  // through a read-only open.
  if (fd < 0 && (errno == EACCES || errno == EROFS))
    fd = ::open(k_lock_path, O_RDONLY | k_flags);
  if (fd < 0)
    return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

state_lock::state_lock(state_lock&& other) noexcept
    : fd_(other.fd_), status_(other.status_), error_(other.error_) {
  other.fd_ = -1;
  other.status_ = lock_status::unavailable;
}

state_lock& state_lock::operator=(state_lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.fd_;
    status_ = other.status_;
    error_ = other.error_;
    other.fd_ = -1;
    other.status_ = lock_status::unavailable;
  }
  return *this;
}

// Closing the descriptor releases the lock.
state_lock::~state_lock() {
  if (fd_ >= 0)
    ::close(fd_);
}

state_lock take_state_lock(lock_mode mode, int wait_ms) {
  state_lock lock;
  const int fd = open_lock_file();
  if (fd < 0) {
    lock.error_ = errno;
    return lock;
  }
  lock.fd_ = fd;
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
