// The rules of the device table that every program reads the same way: what
// "confirmed" and "the same device" mean, how two devices exchange stations,
// and what the status line counts as assigned. The configurator, stationctl
// and the hot-plug watcher all decide through these.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "stationutils.h"

namespace station {

// True when the entry's station is confirmed: its configured column holds 1.
// Every other value is provisional: 0, which the system writes, and 2 to 9,
// which the table's reader takes from a hand-edited line. The value itself
// is kept as read, so such a line is written back unchanged.
constexpr bool is_confirmed(const usbinput_entry& entry) {
  return entry.configured == 1;
}

// The word people read for a device's state: "confirmed" or "provisional".
constexpr std::string_view confirmation_name(bool confirmed) {
  return confirmed ? "confirmed" : "provisional";
}

// The USB path of a stored record, or of one held as text.
inline std::string_view path_of(const char (&path)[k_path_size]) {
  return path_text(path);
}
inline std::string_view path_of(const std::string& path) {
  return path;
}

// A device table row, a remembered device, or a device read from elsewhere:
// a kind and a USB path.
template <typename T>
concept located_device = requires(const T& d) {
  { d.type } -> std::convertible_to<int>;
  path_of(d.path);
};

// True when a and b are one device: the same kind at the identical USB path
// (a device keeps its station across runs by this alone).
template <located_device A, located_device B>
bool is_same_device(const A& a, const B& b) {
  return a.type == b.type && path_of(a.path) == path_of(b.path);
}

// True when the entry is the device of kind `type` on station `station`,
// confirmed or not.
template <typename T>
bool holds_station(const T& entry, int type, int station) {
  return entry.type == type && entry.screen == station;
}

// The index of the first confirmed device of kind `type` on `station`;
// nothing when the station has none.
std::optional<std::size_t> find_confirmed(std::span<const usbinput_entry> table,
                                          int type, int station);

// The index of the first entry other than `self` of self's kind on `station`;
// nothing when there is none.
std::optional<std::size_t> find_station_holder(
    std::span<const usbinput_entry> table, std::size_t self, int station);

// The exchanges of station numbers. In each, `self` takes `station` and the
// first other device of its kind that held it (the holder, whose index is
// returned) takes self's old number, so no two devices of a kind share a
// station. Nothing moves when self already holds `station`. They differ only
// in what becomes of the two devices' confirmation.

// Confirmation stays with each device. Carry-over, the remembered stations,
// mouse pairing and hub inheritance exchange this way.
std::optional<std::size_t> exchange_station(std::span<usbinput_entry> table,
                                            std::size_t self, int station);

// The holder takes self's confirmation along with its old number: the two
// trade places whole. Self's confirmation is left for the caller to set
// (main-device inheritance gives it that of the keyboard it follows).
std::optional<std::size_t> exchange_station_and_confirmation(
    std::span<usbinput_entry> table, std::size_t self, int station);

// Self is confirmed on `station` and the holder it displaces becomes
// provisional (0), whatever it was: a person's choice outranks any earlier
// one. Assignment by hand exchanges this way.
std::optional<std::size_t> assign_station(std::span<usbinput_entry> table,
                                          std::size_t self, int station);

// The confirmed keyboards and mice, as the status line counts them assigned.
struct assigned_counts {
  int kbd = 0;
  int mse = 0;
};
assigned_counts count_confirmed(std::span<const usbinput_entry> table);

}  // namespace station
