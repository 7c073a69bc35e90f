// Events as lines on a descriptor: the node of each event ("event5"), or
// "!lost" for events that could not be named. What tests and benchmarks
// feed the watcher in place of udev's monitor.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "hotplug.h"

namespace station::hotplug {
namespace {

class line_source final : public event_source {
 public:
  explicit line_source(int fd) : fd_(fd) {}

  int fd() const override { return fd_; }

  batch take() override {
    batch found;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        partial_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0)
        found.ended = true;
      else if (errno != EAGAIN && errno != EINTR)
        found.failed = true;
      break;
    }
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      const std::string line = partial_.substr(0, end);
      partial_.erase(0, end + 1);
      if (line == "!lost")
        found.lost = true;
      else
        found.nodes.push_back(line);
    }
    return found;
  }

 private:
  int fd_;
  std::string partial_;
};

}  // namespace

std::unique_ptr<event_source> open_line_source(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::make_unique<line_source>(fd);
}

}  // namespace station::hotplug
