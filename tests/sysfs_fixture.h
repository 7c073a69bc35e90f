// A small sysfs in the private root, for what the seats are decided from and
// announced through: device folders under /sys/devices, each with a uevent
// file (empty until udev is told of the device), the links of
// /sys/bus/usb/devices and /sys/class/input to them, and the input devices'
// phys attributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace station::testing {

// A device folder /sys<devpath>: an empty uevent file, a power folder
// without one, and a subsystem link out of the device, as sysfs has them.
void add_sysfs_device(const std::string& devpath);
// A USB device or interface: add_sysfs_device, and its entry in
// /sys/bus/usb/devices, a link named as the folder.
void add_usb_device(const std::string& devpath);
// An input device /sys<input_devpath> (its last folder inputN) holding
// `phys`, with each node (event3, mouse0) a device folder below it whose
// `device` link leads back to it, and the entries of /sys/class/input for
// the device and its nodes.
void add_input_device(const std::string& input_devpath, std::string_view phys,
                      const std::vector<std::string>& nodes);

// A graphics device below the device at `place` (/sys<place> is made when
// missing): its card /sys<place>/drm/<name> ("card1"), or its framebuffer
// .../graphics/<name> ("fb0"), with the entry of /sys/class/drm or
// /sys/class/graphics, and for a card one connector (<name>-Virtual-1).
void add_graphics_device(const std::string& place, const std::string& name);

// The devices udev was told of, removed and then added ("remove" and "add"
// written to their uevent file, in that order), by devpath (without /sys),
// sorted.
std::vector<std::string> announced_devices();
// Empties every uevent file, so that the next announcement is seen alone.
void forget_announcements();

}  // namespace station::testing
