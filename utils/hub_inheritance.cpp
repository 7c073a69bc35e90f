// Hub-based station inheritance: a device that is not confirmed yet joins
// the station of the known hub it hangs from, unless that station already
// has such a device or an unconfirmed keyboard sits right beside it.
#include <algorithm>
#include <cstddef>
#include <span>

#include "stationutils.h"
#include "table_rules.h"

namespace station {
namespace {

// The characters a device shares with its neighbours: its path up to the
// port it is plugged into, less that port's number and the dot before it.
int neighbourhood_length(const char (&path)[k_path_size]) {
  return std::max(0, find_port_end(path_text(path)) - 2);
}

}  // namespace

void inherit_one_from_usbhub(std::span<usbinput_entry> table, std::size_t self,
                             const usbhub_list& list) {
  const usbinput_entry& device = table[self];
  if (device.type == k_type_kbd || is_confirmed(device))
    return;
  // The nearest hub decides alone: when it turns the device away, no hub
  // further up is asked.
  const usbhub_entry* hub = find_hub_above(list, device.path, device.level);
  if (hub == nullptr)
    return;
  if (find_confirmed(table, device.type, hub->screen))
    return;
  if (has_unconfirmed_keyboard_near(
          table, device.path, neighbourhood_length(device.path), device.level))
    return;
  // No confirmed device holds the station now, so the one that gives it up
  // in exchange is provisional.
  exchange_station(table, self, hub->screen);
  table[self].configured = 1;
}

const usbhub_entry* find_hub_above(const usbhub_list& list,
                                   std::string_view path, std::int64_t level) {
  const usbhub_entry* found = nullptr;
  for (const usbhub_entry& hub : list) {
    if (hub.level < 0 || hub.level >= level)
      continue;
    if (found != nullptr && hub.level <= found->level)
      continue;
    if (paths_agree(hub.path, path, hub.len))
      found = &hub;
  }
  return found;
}

bool has_unconfirmed_keyboard_near(std::span<const usbinput_entry> table,
                                   const char* path, int n,
                                   std::int64_t level) {
  for (const usbinput_entry& device : table) {
    if (device.type != k_type_kbd || is_confirmed(device))
      continue;
    if (device.level != level && device.level != level + 1)
      continue;
    if (paths_agree(device.path, path, n))
      return true;
  }
  return false;
}

int inherit_screenNum_from_usbhub(std::span<usbinput_entry> table,
                                  const usbhub_list& list) {
  for (std::size_t i = 0; i < table.size(); ++i)
    inherit_one_from_usbhub(table, i, list);
  return 0;
}

}  // namespace station
