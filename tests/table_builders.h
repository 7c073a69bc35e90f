// Builders of device table entries and hub nodes for the unit tests.
#pragma once

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "stationutils.h"

namespace station::testing {

// A device on bus 3 whose level is the number of '.' in its path.
inline usbinput_entry make_device(int type, int screen, int configured,
                                  std::string_view path = "") {
  usbinput_entry device;
  device.bus = 3;
  device.type = type;
  device.screen = screen;
  device.configured = static_cast<std::uint8_t>(configured);
  store_path(device.path, path);
  device.level = static_cast<int>(std::count(path.begin(), path.end(), '.'));
  return device;
}

inline usbhub_entry make_hub(int screen, int level, int len,
                             std::string_view path) {
  usbhub_entry hub;
  hub.screen = screen;
  hub.level = level;
  hub.len = len;
  store_path(hub.path, path);
  return hub;
}

// A confirmed device the memory keeps for its station while it is absent.
inline remembered_entry make_remembered(int type, int screen,
                                        std::string_view path) {
  remembered_entry entry;
  entry.type = type;
  entry.screen = screen;
  store_path(entry.path, path);
  return entry;
}

// (screen, configured) of every entry, in table order: what the station
// exchanges decide.
using placements = std::vector<std::pair<int, int>>;
inline placements placements_of(const std::vector<usbinput_entry>& table) {
  placements result;
  for (const usbinput_entry& device : table)
    result.emplace_back(device.screen, device.configured);
  return result;
}

}  // namespace station::testing
