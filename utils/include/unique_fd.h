// One owner for a file descriptor: closes it on every path out, moves but
// never copies. Header only, so a program that links nothing of the library
// (xsignal) can use it too.
#pragma once

#include <unistd.h>

#include <utility>

namespace station {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports whether the close succeeded.
  bool close() {
    const int fd = release();
    return fd >= 0 && ::close(fd) == 0;
  }

 private:
  void reset() {
    if (fd_ >= 0)
      ::close(std::exchange(fd_, -1));
  }

  int fd_ = -1;
};

}  // namespace station
