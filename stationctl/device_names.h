// The names a person has for a device, brought to the forms the tables and
// the lookups know: the links udev makes under /dev/input (by-station,
// by-id, by-path), the nodes themselves, and the device's folders under
// /sys/class and /sys/devices. Each is placed by what it leads to on this
// machine.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"
#include "stationutils.h"

namespace station::ctl {

// The forms a DEVICE argument takes, for a message that refuses one.
inline constexpr char k_device_forms[] =
    "a DEVICE is a table index, a USB path (usb-0000:00:1d.0-1.2/input0), "
    "a node or link under /dev/input (event4, mouse1, by-id/..., "
    "by-path/..., by-station/...), a path under /sys/class/input, or a "
    "graphics device (/dev/dri/cardN, /sys/class/drm/cardN, ...)";
// The forms a DEVPATH argument takes, likewise.
inline constexpr char k_devpath_forms[] =
    "a DEVPATH is a kernel device path (/devices/pci0000:00/...), a path "
    "under /sys/devices or /sys/class/input, or a node or link under "
    "/dev/input (event4, by-id/..., by-path/..., by-station/...)";

// What a name of this machine leads to.
struct placed_name {
  std::string node;     // "/dev/input/event4"; empty for no node
  std::string devpath;  // "/devices/pci0000:00/.../event4"; empty when
                        // sysfs has no folder for it
};

// Whether `arg` is a name of this machine (under /dev/ or /sys/), which
// place_device_name places; the tables' own forms are not.
bool is_machine_name(std::string_view arg);

// What a name under /dev/ or /sys/ leads to: its node (a link under
// /dev/input followed to its node, or the node of a folder under
// /sys/class/input or /sys/devices) and the node's kernel device path; or
// why it cannot be placed, naming `what` ("DEVICE", "DEVPATH") and the
// argument. Only names that is_machine_name takes. The one place where a
// name of an input device is placed (a graphics device's names are placed
// by screens.h, which assign and unassign ask first).
result<placed_name> place_device_name(std::string_view what,
                                      std::string_view arg);

// The table entry a DEVICE argument names, in any of the forms of
// k_device_forms; or why none, naming the argument (and the forms, when it
// matched none of them).
result<std::size_t> choose_named_device(std::span<const usbinput_entry> table,
                                        std::string_view arg);

}  // namespace station::ctl
