/*
 * Rules on the usbinput table: finding a confirmed device of a kind on a station, and moving a
 * device to a station by swapping stations with the first other device of its kind there. Each
 * exchange writes into the caller's span and returns the swapped device's index; the variants
 * differ only in what becomes of the stored confirmation values.
 */
#include "table_rules.h"

namespace station {

std::optional<std::size_t> find_confirmed(std::span<const usbinput_entry> table,
                                          int type, int station) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (holds_station(table[i], type, station) && is_confirmed(table[i]))
      return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_station_holder(
    std::span<const usbinput_entry> table, std::size_t self, int station) {
  for (std::size_t j = 0; j < table.size(); ++j) {
    // Only a device of the mover's own kind counts, and only the first in table order.
    if (j != self && holds_station(table[j], table[self].type, station))
      return j;
  }
  return std::nullopt;
}

std::optional<std::size_t> exchange_station(std::span<usbinput_entry> table,
                                            std::size_t self, int station) {
  usbinput_entry& device = table[self];
  if (device.screen == station)
    return std::nullopt;
  const std::optional<std::size_t> holder =
      find_station_holder(table, self, station);
  if (holder)
    table[*holder].screen = device.screen;
  device.screen = station;
  return holder;
}

std::optional<std::size_t> exchange_station_and_confirmation(
    std::span<usbinput_entry> table, std::size_t self, int station) {
  // Read before the move: the holder takes this value while the mover keeps its own, so a
  // confirmed mover leaves its partner confirmed too.
  const std::uint8_t configured = table[self].configured;
  const std::optional<std::size_t> holder =
      exchange_station(table, self, station);
  if (holder)
    table[*holder].configured = configured;
  return holder;
}

std::optional<std::size_t> assign_station(std::span<usbinput_entry> table,
                                          std::size_t self, int station) {
  const std::optional<std::size_t> holder =
      exchange_station(table, self, station);
  if (holder)
    table[*holder].configured = 0;
  // Set even when the device was already on the station.
  table[self].configured = 1;
  return holder;
}

assigned_counts count_confirmed(std::span<const usbinput_entry> table) {
  assigned_counts counts;
  for (const usbinput_entry& device : table) {
    if (!is_confirmed(device))
      continue;
    if (device.type == k_type_kbd)
      ++counts.kbd;
    else if (device.type == k_type_mse)
      ++counts.mse;
  }
  return counts;
}

}  // namespace station
