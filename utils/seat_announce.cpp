// Telling udev again of the devices whose seat changed, as the login
// manager's own attach does: "change" written into a device's uevent file
// makes udev run its rules for the device once more, so that
// 72-stations-seats.rules gives it its new seat, or none, and the
// platform's 73-seat-late.rules hands that down to the devices below it.
// That is why a parent is always told before its children.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "stationutils.h"
#include "unique_dir.h"
#include "unique_fd.h"

namespace station {
namespace {

constexpr std::string_view k_change = "change";

struct dir_entry {
  std::string name;
  bool is_dir = false;  // a directory itself, never a link to one
};

// The entries of a directory in name order, without "." and "..".
std::vector<dir_entry> list_dir(const std::string& path) {
  std::vector<dir_entry> entries;
  const unique_dir dir = open_dir(path.c_str());
  if (!dir)
    return entries;
  while (const dirent* ent = ::readdir(dir.get())) {
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..")
      continue;
    bool is_dir = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat((path + "/" + std::string(name)).c_str(), &st) == 0 &&
               S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  std::sort(
      entries.begin(), entries.end(),
      [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
  return entries;
}

// Where an entry of a sysfs class or bus folder leads: the target of its
// link, made absolute; an entry that is no link is itself.
std::string resolve_entry(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
    return path;
  std::filesystem::path resolved(std::string(target, static_cast<size_t>(n)));
  if (resolved.is_relative())
    resolved = std::filesystem::path(dir) / resolved;
  return resolved.lexically_normal().string();
}

std::optional<int> seat_under(const std::optional<seat_tables>& tables,
                              const seat_device& device,
                              const input_device_facts& facts) {
  if (!tables)
    return std::nullopt;
  return decide_seat_station(device, facts, *tables);
}

struct seat_states {
  const std::optional<seat_tables>& before;
  const std::optional<seat_tables>& after;
  bool differ(const seat_device& device,
              const input_device_facts& facts) const {
    return seat_under(before, device, facts) !=
           seat_under(after, device, facts);
  }
};

// The USB devices whose seat differs, by their place in sysfs, a parent
// before its children. Interfaces (2-1:1.0) are no devices of their own.
std::vector<std::string> find_changed_usb_devices(const seat_states& states) {
  std::vector<std::string> changed;
  for (const dir_entry& entry : list_dir(k_sysfs_usb_devices_dir)) {
    if (entry.name.find(':') != std::string::npos)
      continue;
    std::string place = resolve_entry(k_sysfs_usb_devices_dir, entry.name);
    const seat_device device = classify_seat_device(place);
    if (device.kind == seat_device_kind::usb_device &&
        place.starts_with("/sys/") && states.differ(device, {}))
      changed.push_back(std::move(place));
  }
  std::sort(changed.begin(), changed.end());
  return changed;
}

// The input devices whose seat, or the seat of one of their nodes, differs.
std::vector<std::string> find_changed_input_devices(const seat_states& states) {
  std::vector<std::string> changed;
  for (const dir_entry& entry : list_dir(k_sysfs_input_dir)) {
    if (!entry.name.starts_with("input"))
      continue;
    std::string place = resolve_entry(k_sysfs_input_dir, entry.name);
    const seat_device device = classify_seat_device(place);
    if (device.kind != seat_device_kind::input || !device.node.empty() ||
        !place.starts_with("/sys/"))
      continue;
    const input_device_facts facts =
        read_input_device_facts(device.input_devpath, node_listing::read);
    bool differs = states.differ(device, facts);
    for (const std::string& node : facts.nodes) {
      seat_device one = device;
      one.devpath += "/" + node;
      one.node = node;
      differs = differs || states.differ(one, facts);
    }
    if (differs)
      changed.push_back(std::move(place));
  }
  return changed;
}

// Tells udev of devices, each once.
class announcer {
 public:
  // The device at `dir` first, then every device below it (each folder
  // with a uevent file), parent before child. A symbolic link (subsystem,
  // driver, port) is never followed: it leads out of the device.
  void announce_below(const std::string& dir) {
    announce(dir);
    for (const dir_entry& entry : list_dir(dir)) {
      if (entry.is_dir)
        announce_below(dir + "/" + entry.name);
    }
  }
  seat_announcement take() { return std::move(outcome_); }

 private:
  // A folder without a uevent file is no device, and is passed over.
  void announce(const std::string& dir) {
    if (!told_.insert(dir).second)
      return;
    const std::string path = dir + "/uevent";
    const unique_fd fd(
        ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno != ENOENT)
        warn(path, errno);
      return;
    }
    const ssize_t n = ::write(fd.get(), k_change.data(), k_change.size());
    if (n != static_cast<ssize_t>(k_change.size())) {
      warn(path, n < 0 ? errno : EIO);
      return;
    }
    ++outcome_.announced;
  }
  void warn(const std::string& path, int error) {
    outcome_.warnings.push_back("cannot tell udev of the new seat through " +
                                path + ": " + std::strerror(error));
  }

  std::set<std::string> told_;
  seat_announcement outcome_;
};

}  // namespace

seat_announcement announce_seat_changes(
    const std::optional<seat_tables>& before,
    const std::optional<seat_tables>& after) {
  if (!before && !after)
    return {};
  const seat_states states{before, after};
  const std::vector<std::string> usb = find_changed_usb_devices(states);
  const std::vector<std::string> input = find_changed_input_devices(states);
  announcer told;
  for (const std::string& dir : usb)
    told.announce_below(dir);
  for (const std::string& dir : input)
    told.announce_below(dir);
  return told.take();
}

}  // namespace station
