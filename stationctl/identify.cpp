// identify: the person at a workstation presses a key on its keyboard, and
// that keyboard is assigned to the station as assign would. Every keyboard
// node of /etc/usbinput is watched; the first key press wins.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "layout_files.h"

namespace station::ctl {
namespace {

using steady = std::chrono::steady_clock;

// One keyboard node being read; it closes its descriptor.
struct watched_node {
  std::size_t index = 0;  // the keyboard's table index
  std::string node;
  int fd = -1;
  event_stream stream;

  watched_node() = default;
  watched_node(const watched_node&) = delete;
  watched_node& operator=(const watched_node&) = delete;
  ~watched_node() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Opens the node of every keyboard; a node that cannot be opened is noted
// and passed over.
std::vector<std::unique_ptr<watched_node>> open_keyboards(
    std::span<const usbinput_entry> table, std::ostream& err) {
  std::vector<std::unique_ptr<watched_node>> nodes;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].type != k_type_kbd)
      continue;
    auto watched = std::make_unique<watched_node>();
    watched->index = i;
    watched->node = device_node(table[i]);
    watched->fd =
        ::open(watched->node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (watched->fd < 0) {
      report_failure(
          err, "passing over " + watched->node + ": " + std::strerror(errno));
      continue;
    }
    nodes.push_back(std::move(watched));
  }
  return nodes;
}

enum class read_outcome { nothing_yet, pressed, closed };

// Reads what the node holds now.
read_outcome read_node(watched_node& watched) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watched.fd, buffer, sizeof buffer);
    if (n > 0) {
      if (take_key_press(watched.stream, {buffer, static_cast<std::size_t>(n)}))
        return read_outcome::pressed;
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

struct wait_result {
  std::optional<std::size_t> index;  // the keyboard pressed
  std::string why;                   // else why the wait ended
};

// Waits for the first key press on any of the nodes until the deadline.
wait_result wait_for_key(std::vector<std::unique_ptr<watched_node>>& nodes,
                         steady::time_point deadline, int timeout_seconds,
                         std::ostream& err) {
  while (!nodes.empty()) {
    std::vector<pollfd> fds;
    for (const auto& watched : nodes)
      fds.push_back({watched->fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
      return {std::nullopt, "no key was pressed within " +
                                std::to_string(timeout_seconds) + " s"};
    if (ready < 0)
      return {std::nullopt,
              std::string("cannot wait for a key: ") + std::strerror(errno)};
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0)
        continue;
      const read_outcome outcome = read_node(*nodes[i]);
      if (outcome == read_outcome::pressed)
        return {nodes[i]->index, {}};
      if (outcome == read_outcome::closed) {
        report_failure(err, "stopped reading " + nodes[i]->node +
                                ": it was closed or unplugged");
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  return {std::nullopt, "no keyboard node is left to read"};
}

// The keyboard a person pressed a key on, as the table showed it then.
struct identified_keyboard {
  usbinput_entry entry;
  std::string node;
};

// The waiting phase, which holds no lock: a person may take their time.
std::optional<identified_keyboard> wait_for_identified_keyboard(
    const cli_request& request, std::ostream& out, std::ostream& err) {
  std::optional<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return std::nullopt;
  const station_choice station =
      choose_station(request.station, tables->station_count);
  if (!station.station) {
    report_failure(err, station.error);
    return std::nullopt;
  }
  std::vector<std::unique_ptr<watched_node>> nodes =
      open_keyboards(tables->table(), err);
  if (nodes.empty()) {
    report_failure(err, std::string("no keyboard node of ") + k_usbinput_path +
                            " can be read; nothing changed");
    return std::nullopt;
  }
  out << "Press a key on the keyboard of station " << *station.station
      << " (waiting " << request.timeout_seconds << " s)" << std::endl;
  const steady::time_point deadline =
      steady::now() + std::chrono::seconds(request.timeout_seconds);
  const wait_result pressed =
      wait_for_key(nodes, deadline, request.timeout_seconds, err);
  if (!pressed.index) {
    report_failure(err, pressed.why + "; nothing changed");
    return std::nullopt;
  }
  const usbinput_entry& entry = tables->table()[*pressed.index];
  out << "key pressed on " << device_node(entry) << "\n";
  return identified_keyboard{entry, device_node(entry)};
}

// The same keyboard in the table as it is now: same kind, path and node.
std::optional<std::size_t> find_again(std::span<const usbinput_entry> table,
                                      const identified_keyboard& pressed) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].type == pressed.entry.type &&
        path_text(table[i].path) == path_text(pressed.entry.path) &&
        device_node(table[i]) == pressed.node)
      return i;
  }
  return std::nullopt;
}

// The writing phase, under the lock: the tables are read again, since a run
// or another command may have changed them while the person was pressing.
int assign_identified_keyboard(const cli_request& request,
                               const identified_keyboard& pressed,
                               std::ostream& out, std::ostream& err) {
  const std::optional<state_lock> lock = lock_for_change(err);
  if (!lock)
    return k_exit_failed;
  std::optional<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return k_exit_failed;
  const station_choice station =
      choose_station(request.station, tables->station_count);
  if (!station.station) {
    report_failure(err, station.error);
    return k_exit_failed;
  }
  const std::optional<std::size_t> index = find_again(tables->table(), pressed);
  if (!index) {
    report_failure(err, pressed.node + " (" +
                            std::string(path_text(pressed.entry.path)) +
                            ") left " + k_usbinput_path +
                            " while waiting; nothing changed");
    return k_exit_failed;
  }
  layout_change change =
      assign_device(tables->table(), tables->hubs, *index, *station.station);
  end_remembered(change, tables->remembered, pressed.entry.type,
                 *station.station);
  return commit_layout_change(*tables, change, *index, request.links, out, err);
}

}  // namespace

int run_identify(const cli_request& request, std::ostream& out,
                 std::ostream& err) {
  const std::optional<identified_keyboard> pressed =
      wait_for_identified_keyboard(request, out, err);
  if (!pressed)
    return k_exit_failed;
  return assign_identified_keyboard(request, *pressed, out, err);
}

}  // namespace station::ctl
