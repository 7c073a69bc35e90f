// Placing the names of this machine: a link under /dev followed to its
// node, a folder of sysfs to the node it is or holds.
#include "device_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "device_choice.h"
#include "station_text.h"

namespace station::ctl {
namespace {

namespace fs = std::filesystem;

constexpr char k_sys[] = "/sys";
constexpr char k_sys_devices[] = "/sys/devices/";
// A chain of links longer than the kernel follows is no name.
constexpr int k_max_links = 40;

bool is_numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size())
    return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(), is_digit);
}

bool is_input_node(std::string_view name) {
  return is_numbered(name, "event") || is_numbered(name, "mouse");
}

// The kinds of node a name may lead to: the folder of /dev that holds
// them, and the class folder of sysfs that lists them.
struct node_class {
  std::string_view dev_dir;
  std::string_view sys_dir;
  bool (*is_node)(std::string_view name);
};
constexpr node_class k_node_classes[] = {
    {"/dev/input/", "/sys/class/input/", is_input_node},
};

std::string quoted(std::string_view what, std::string_view arg) {
  return std::string(what) + " \"" + std::string(arg) + "\"";
}

// The class of a node path ("/dev/input/event4"); nothing when it is none.
const node_class* find_node_class(std::string_view node) {
  for (const node_class& c : k_node_classes) {
    if (!node.starts_with(c.dev_dir))
      continue;
    const std::string_view name = node.substr(c.dev_dir.size());
    if (name.find('/') == std::string_view::npos && c.is_node(name))
      return &c;
  }
  return nullptr;
}

// The path a name leads to once the links at its end are followed, each
// target taken from the link's own folder; nothing for a loop.
std::optional<fs::path> follow_links(fs::path path) {
  for (int hop = 0; hop < k_max_links; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(path, error))
      return path.lexically_normal();
    const fs::path target = fs::read_symlink(path, error);
    if (error)
      return std::nullopt;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::nullopt;
}

// The kernel device path of a folder of sysfs, without /sys; empty when
// sysfs has no such folder.
std::string devpath_of(const std::string& sys_path) {
  std::error_code error;
  const std::string real = fs::canonical(sys_path, error).string();
  if (error || !real.starts_with(k_sys_devices))
    return {};
  return real.substr(std::strlen(k_sys));
}

// The first node a device folder of sysfs holds (inputN holds eventN and,
// for a mouse, mouseN): its event node, if it has one.
std::string node_below(const std::string& sys_path) {
  std::error_code error;
  std::string found;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(sys_path, error)) {
    const std::string name = entry.path().filename().string();
    if (!is_input_node(name))
      continue;
    if (found.empty() ||
        (name.starts_with("event") && !found.starts_with("event")))
      found = name;
  }
  return found.empty() ? std::string() : "/dev/input/" + found;
}

result<placed_name> place_dev_name(std::string_view what,
                                   std::string_view arg) {
  const std::optional<fs::path> followed = follow_links(fs::path(arg));
  if (!followed)
    return failure{quoted(what, arg) + ": " + std::strerror(ELOOP)};
  const std::string node = followed->string();
  const node_class* kind = find_node_class(node);
  std::error_code error;
  const bool there = fs::exists(fs::symlink_status(fs::path(arg), error));
  if (kind == nullptr && !there)
    return failure{quoted(what, arg) + ": " + std::strerror(ENOENT) + "; " +
                   (what == "DEVPATH" ? k_devpath_forms : k_device_forms)};
  if (kind == nullptr)
    return failure{quoted(what, arg) +
                   (node == arg ? " is" : " leads to " + node + ", which is") +
                   " no input node (eventN or mouseN under /dev/input)"};
  const std::string name = node.substr(kind->dev_dir.size());
  return placed_name{node, devpath_of(std::string(kind->sys_dir) + name)};
}

result<placed_name> place_sys_name(std::string_view what,
                                   std::string_view arg) {
  const std::string path(arg);
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  // A kernel device path of a device that is gone is still a device path:
  // the lookups answer it from the tables alone.
  if (error && arg.starts_with(k_sys_devices))
    return placed_name{{}, path.substr(std::strlen(k_sys))};
  if (error)
    return failure{quoted(what, arg) + ": " + error.message()};
  const std::string devpath = devpath_of(real.string());
  if (devpath.empty())
    return failure{quoted(what, arg) + " leads to " + real.string() +
                   ", which is no device folder of /sys/devices"};
  const std::string name = real.filename().string();
  if (is_input_node(name))
    return placed_name{"/dev/input/" + name, devpath};
  return placed_name{node_below(real.string()), devpath};
}

std::string_view without_prefix(std::string_view text,
                                std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace

bool is_machine_name(std::string_view arg) {
  return arg.starts_with("/dev/") || arg.starts_with("/sys/");
}

result<placed_name> place_device_name(std::string_view what,
                                      std::string_view arg) {
  if (arg.starts_with("/dev/"))
    return place_dev_name(what, arg);
  return place_sys_name(what, arg);
}

result<std::size_t> choose_named_device(std::span<const usbinput_entry> table,
                                        std::string_view arg) {
  if (!is_machine_name(arg)) {
    // A word that is none of the forms (eventN without /dev/input, a
    // name) is told which forms there are.
    result<std::size_t> index = choose_device(table, arg);
    const bool some_form = std::all_of(arg.begin(), arg.end(), is_digit) ||
                           arg.starts_with("usb-") ||
                           arg.find('/') != std::string_view::npos;
    if (index || some_form)
      return index;
    return failure{index.error() + "; " + k_device_forms};
  }
  const result<placed_name> placed = place_device_name("DEVICE", arg);
  if (!placed)
    return failure{placed.error()};
  if (placed->node.empty())
    return failure{quoted("DEVICE", arg) + " holds no input node (" +
                   placed->devpath + "); " + k_device_forms};
  result<std::size_t> index = choose_device(table, placed->node);
  if (index || placed->node == arg)
    return index;
  return failure{quoted("DEVICE", arg) + " is " + placed->node + ": " +
                 std::string(without_prefix(
                     index.error(), quoted("DEVICE", placed->node) + ": "))};
}

}  // namespace station::ctl
