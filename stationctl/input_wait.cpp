// Waiting for a person to use a device: the event nodes of the watched
// devices are read, without blocking, until one of them shows input its
// kind counts or the time is up. Nothing is locked or written here.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>

#include "identify.h"
#include "report.h"
#include "unique_fd.h"

namespace station::ctl {
namespace {

using steady = std::chrono::steady_clock;

// One event node being read; its descriptor closes with it.
struct watched_node {
  watch_target target;
  std::string node;
  unique_fd fd;
  input_stream stream;

  // A skip target listens for key presses, whatever it is.
  int judged_as() const {
    return target.role == watch_role::skip_key ? k_type_kbd
                                               : target.device.type;
  }
};
using node_list = std::vector<watched_node>;

node_list open_nodes(std::span<const watch_target> targets, std::ostream& err) {
  node_list nodes;
  for (const watch_target& target : targets) {
    std::string node = event_node(target.device);
    unique_fd fd(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      const int error = errno;
      report_failure(err, "passing over " + node + ": " + std::strerror(error));
      continue;
    }
    nodes.push_back({target, std::move(node), std::move(fd), {}});
  }
  return nodes;
}

bool has_candidate(const node_list& nodes) {
  for (const auto& watched : nodes) {
    if (watched.target.role == watch_role::candidate)
      return true;
  }
  return false;
}

enum class read_outcome { nothing_yet, used, closed };

// Reads what the node holds now.
read_outcome read_node(watched_node& watched) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watched.fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (take_device_input(watched.stream, watched.judged_as(),
                            {buffer, static_cast<std::size_t>(n)}))
        return read_outcome::used;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      return read_outcome::nothing_yet;
    // End of file (a pipe's writer left) or an unplugged device.
    return read_outcome::closed;
  }
}

int remaining_ms(steady::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - steady::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads every node poll marked; the target of the first one used.
std::optional<watch_target> read_ready(node_list& nodes,
                                       const std::vector<pollfd>& fds,
                                       std::ostream& err) {
  for (std::size_t i = fds.size(); i-- > 0;) {
    if (fds[i].revents == 0)
      continue;
    const read_outcome outcome = read_node(nodes[i]);
    if (outcome == read_outcome::used)
      return nodes[i].target;
    if (outcome == read_outcome::closed) {
      report_failure(err, "stopped reading " + nodes[i].node +
                              ": it was closed or unplugged");
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return std::nullopt;
}

}  // namespace

result<watch_target> wait_for_device_input(
    std::span<const watch_target> targets, int wanted_type, int timeout_seconds,
    const std::function<void()>& ready, std::ostream& err) {
  node_list nodes = open_nodes(targets, err);
  const std::string noun(kind_noun(wanted_type));
  if (!has_candidate(nodes))
    return failure{"no " + noun + " node of /etc/usbinput can be read"};
  ready();
  const steady::time_point deadline =
      steady::now() + std::chrono::seconds(timeout_seconds);
  while (has_candidate(nodes)) {
    std::vector<pollfd> fds;
    for (const auto& watched : nodes)
      fds.push_back({watched.fd.get(), POLLIN, 0});
    const int polled = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled == 0)
      return failure{identify_timed_out(wanted_type, timeout_seconds)};
    if (polled < 0)
      return failure{std::string("cannot wait for input: ") +
                     std::strerror(errno)};
    if (std::optional<watch_target> used = read_ready(nodes, fds, err))
      return *used;
  }
  return failure{"no " + noun + " node is left to read"};
}

}  // namespace station::ctl
