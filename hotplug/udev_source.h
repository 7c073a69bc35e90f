// The watcher's events from udev's monitor: the input nodes udev has
// finished with (its rules, the by-station names), as the service sees them.
#pragma once

#include <memory>

#include "hotplug.h"

namespace station::hotplug {

// Listening from the moment it is made; nothing (said on standard error)
// when udev's monitor cannot be opened.
std::unique_ptr<event_source> open_udev_source();

}  // namespace station::hotplug
