// Builders of device table entries and hub nodes for the unit tests.
#pragma once

#include <algorithm>
#include <string_view>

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

}  // namespace station::testing
