// Telling udev again of the devices whose seat changed. Every consumer of
// udev's events must see such a device leave its old seat and join its new
// one: the login manager and X servers follow a "change", but libinput (and
// so every Wayland compositor) acts on "remove" and "add" alone. So each
// device is announced removed, then added: "remove" written into its uevent
// file, children before their parent, then "add", parent before children,
// so that 72-stations-seats.rules gives it its new seat (or none) at its
// "add" and the platform's 73-seat-late.rules hands that down to the
// devices below it. The writes only announce: the kernel keeps the device,
// its driver and its node number as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "stationutils.h"
#include "unique_dir.h"
#include "unique_fd.h"

namespace station {
namespace {

constexpr std::string_view k_remove = "remove";
constexpr std::string_view k_add = "add";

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
// An input device whose seat, or the seat of one of its nodes, differs;
// with whether the device and each node have a seat of their own after the
// change (by the table, or the hub it hangs from), which none of them then
// takes from the devices above it.
struct changed_input {
  std::string place;
  bool seated_by_itself = false;
};

bool seated_by_itself(const std::optional<seat_tables>& after,
                      const seat_device& device,
                      const input_device_facts& facts) {
  return seat_under(after, device, facts).has_value();
}

std::vector<changed_input> find_changed_input_devices(
    const seat_states& states) {
  std::vector<changed_input> changed;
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
    bool own = seated_by_itself(states.after, device, facts);
    for (const std::string& node : facts.nodes) {
      seat_device one = device;
      one.devpath += "/" + node;
      one.node = node;
      differs = differs || states.differ(one, facts);
      own = own && seated_by_itself(states.after, one, facts);
    }
    if (differs)
      changed.push_back({std::move(place), own});
  }
  return changed;
}

// The graphics devices (DRM cards, framebuffers) whose seat differs.
std::vector<std::string> find_changed_graphics_devices(
    const seat_states& states) {
  std::vector<std::string> changed;
  for (const char* dir : {k_sysfs_drm_dir, k_sysfs_graphics_dir}) {
    for (const dir_entry& entry : list_dir(dir)) {
      std::string place = resolve_entry(dir, entry.name);
      const seat_device device = classify_seat_device(place);
      if (device.kind == seat_device_kind::graphics &&
          place.starts_with("/sys/") && states.differ(device, {}))
        changed.push_back(std::move(place));
    }
  }
  return changed;
}

// The devices to announce, each once, parent before child.
class device_walk {
 public:
  // The device at `dir` first, then every device below it (each folder
  // with a uevent file), parent before child. A symbolic link (subsystem,
  // driver, port) is never followed: it leads out of the device.
  void add_below(const std::string& dir) {
    if (seen_.insert(dir).second)
      devices_.push_back(dir);
    for (const dir_entry& entry : list_dir(dir)) {
      if (entry.is_dir)
        add_below(dir + "/" + entry.name);
    }
  }
  // The devices added since the last call, and no more.
  std::vector<std::string> take() { return std::exchange(devices_, {}); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> devices_;
};

// Writes `action` into the uevent file of the device at `dir`; 0, or the
// errno. A folder without a uevent file is no device: ENOENT. Each write is
// one event to the kernel, so the file is appended to, never rewound.
int write_uevent(const std::string& dir, std::string_view action) {
  const std::string path = dir + "/uevent";
  const unique_fd fd(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0)
    return errno;
  const ssize_t n = ::write(fd.get(), action.data(), action.size());
  if (n == static_cast<ssize_t>(action.size()))
    return 0;
  return n < 0 ? errno : EIO;
}

// Every device announced removed, the deepest first, then added again,
// parent first; a device whose "remove" could not be written is not added
// (a consumer would see it twice).
seat_announcement announce_removed_and_added(
    const std::vector<std::string>& devices) {
  seat_announcement outcome;
  std::vector<bool> removed(devices.size(), false);
  const auto warn = [&](const std::string& dir, int error) {
    outcome.warnings.push_back("cannot tell udev of the new seat through " +
                               dir + "/uevent: " + std::strerror(error));
  };
  for (std::size_t i = devices.size(); i-- > 0;) {
    const int error = write_uevent(devices[i], k_remove);
    removed[i] = error == 0;
    if (error != 0 && error != ENOENT)
      warn(devices[i], error);
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!removed[i])
      continue;
    if (const int error = write_uevent(devices[i], k_add))
      warn(devices[i], error);
    else
      ++outcome.announced;
  }
  return outcome;
}

}  // namespace

std::vector<std::vector<std::string>> order_seat_announcement(
    const std::optional<seat_tables>& before,
    const std::optional<seat_tables>& after) {
  if (!before && !after)
    return {};
  const seat_states states{before, after};
  const std::vector<changed_input> input = find_changed_input_devices(states);
  const std::vector<std::string> usb = find_changed_usb_devices(states);
  const std::vector<std::string> graphics =
      find_changed_graphics_devices(states);
  device_walk walk;
  std::vector<std::vector<std::string>> groups;
  // First the input devices that are seated by themselves after the change
  // (a moved keyboard): udev holds back a device's event while an earlier
  // event of a device above it waits, so a keyboard told after its hub's
  // whole tree reached libinput only once udev was through with the tree.
  for (const changed_input& device : input) {
    if (device.seated_by_itself)
      walk.add_below(device.place);
  }
  groups.push_back(walk.take());
  // Then, parent before child, everything that may take its seat from the
  // device above it (73-seat-late.rules), which must be told after that
  // device: the USB trees, the other input devices, the graphics devices.
  for (const std::string& dir : usb)
    walk.add_below(dir);
  for (const changed_input& device : input)
    walk.add_below(device.place);
  for (const std::string& dir : graphics)
    walk.add_below(dir);
  groups.push_back(walk.take());
  return groups;
}

seat_announcement announce_seat_changes(
    const std::optional<seat_tables>& before,
    const std::optional<seat_tables>& after) {
  seat_announcement told;
  for (const std::vector<std::string>& group :
       order_seat_announcement(before, after)) {
    const seat_announcement one = announce_removed_and_added(group);
    told.announced += one.announced;
    told.warnings.insert(told.warnings.end(), one.warnings.begin(),
                         one.warnings.end());
  }
  return told;
}

}  // namespace station
