// Naming devices and stations on the command line: a DEVICE argument picks
// one entry of /etc/usbinput, a STATION argument one station of
// /etc/X11/stations.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "stationutils.h"

namespace station::ctl {

// The table entry a DEVICE argument names: a table index, an event or mouse
// node, a whole USB path, or a USB port path that only one device has.
struct device_choice {
  std::optional<std::size_t> index;
  std::string error;  // why nothing was chosen, naming the argument
};
device_choice choose_device(std::span<const usbinput_entry> table,
                            std::string_view arg);

// A STATION argument: a decimal from 0 to station_count - 1.
struct station_choice {
  std::optional<int> station;
  std::string error;
};
station_choice choose_station(std::string_view arg, int station_count);

}  // namespace station::ctl
