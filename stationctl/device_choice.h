// Naming devices and stations on the command line: a DEVICE argument picks
// one entry of /etc/usbinput, a STATION argument one station of
// /etc/X11/stations.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "result.h"
#include "stationutils.h"

namespace station::ctl {

// The index of the table entry a DEVICE argument names: a table index, an
// event or mouse node, a whole USB path, or a USB port path that only one
// device has; or why none, naming the argument.
result<std::size_t> choose_device(std::span<const usbinput_entry> table,
                                  std::string_view arg);

// A STATION argument: a decimal from 0 to station_count - 1; or why not,
// naming the argument.
result<int> choose_station(std::string_view arg, int station_count);

}  // namespace station::ctl
