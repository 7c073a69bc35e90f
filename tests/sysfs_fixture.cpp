/*
 * Builds a small sysfs under /sys in the private root and reads back what was announced through
 * it. Each add function makes its folders through add_sysfs_device and then links them from
 * /sys/bus or /sys/class. announced_devices and forget_announcements both walk the uevent files
 * that uevent_files finds under /sys/devices.
 */
#include "sysfs_fixture.h"

#include <algorithm>
#include <filesystem>

#include "private_root.h"

namespace station::testing {
namespace {

namespace fs = std::filesystem;

constexpr char k_sys[] = "/sys";
constexpr char k_devices_dir[] = "/sys/devices";

// Keeps the text after the last '/', so "/devices/pci0/usb1/1-1" gives "1-1". With no '/', rfind
// gives npos, npos + 1 wraps to 0, and the whole path is returned.
std::string last_folder(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// Every uevent file under /sys/devices; links are not followed.
std::vector<fs::path> uevent_files() {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(k_devices_dir)) {
    if (entry.path().filename() == "uevent" && entry.is_regular_file())
      files.push_back(entry.path());
  }
  return files;
}

}  // namespace

void add_sysfs_device(const std::string& devpath) {
  const std::string dir = k_sys + devpath;
  fs::create_directories(dir + "/power");
  write_file(dir + "/uevent", "");
  // symlink_status also sees a dangling link, so adding the same devpath twice does not throw on
  // create_symlink.
  if (!fs::exists(fs::symlink_status(dir + "/subsystem")))
    fs::create_symlink("/sys/bus/usb", dir + "/subsystem");
}

void add_usb_device(const std::string& devpath) {
  add_sysfs_device(devpath);
  fs::create_symlink(k_sys + devpath,
                     "/sys/bus/usb/devices/" + last_folder(devpath));
}

void add_input_device(const std::string& input_devpath, std::string_view phys,
                      const std::vector<std::string>& nodes) {
  add_sysfs_device(input_devpath);
  const std::string dir = k_sys + input_devpath;
  write_file(dir + "/phys", std::string(phys) + "\n");
  fs::create_symlink(dir, "/sys/class/input/" + last_folder(input_devpath));
  for (const std::string& node : nodes) {
    add_sysfs_device(input_devpath + "/" + node);
    // The relative ".." resolves from the node's folder to the input device folder above it.
    fs::create_symlink("..", dir + "/" + node + "/device");
    fs::create_symlink(dir + "/" + node, "/sys/class/input/" + node);
  }
}

void add_graphics_device(const std::string& place, const std::string& name) {
  const bool card = name.starts_with("card");
  const std::string devpath = place + (card ? "/drm/" : "/graphics/") + name;
  // Skipped when the parent already exists, so its uevent, and any announcement in it, is not
  // emptied again.
  if (!fs::exists(k_sys + place + "/uevent"))
    add_sysfs_device(place);
  add_sysfs_device(devpath);
  fs::create_symlink(
      k_sys + devpath,
      std::string(card ? "/sys/class/drm/" : "/sys/class/graphics/") + name);
  if (card) {
    add_sysfs_device(devpath + "/" + name + "-Virtual-1");
    fs::create_symlink(k_sys + devpath + "/" + name + "-Virtual-1",
                       "/sys/class/drm/" + name + "-Virtual-1");
  }
}

std::vector<std::string> announced_devices() {
  std::vector<std::string> devices;
  for (const fs::path& file : uevent_files()) {
    // parent_path minus its first four characters ("/sys") is the devpath, so
    // /sys/devices/x/uevent gives /devices/x.
    if (read_file(file.string()) == "removeadd")
      devices.push_back(file.parent_path().string().substr(4));
  }
  std::sort(devices.begin(), devices.end());
  return devices;
}

void forget_announcements() {
  for (const fs::path& file : uevent_files())
    write_file(file.string(), "");
}

}  // namespace station::testing
