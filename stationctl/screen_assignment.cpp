// Giving a graphics device to a station: the same one-a-station exchange as
// for every kind of input device.
#include "screen_assignment.h"

#include <algorithm>

namespace station::ctl {
namespace {

// Index of the first entry at `place`, found by a linear scan; nothing when no entry has that
// place.
std::optional<std::size_t> find_place(const screen_list& screens,
                                      std::string_view place) {
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (screens[i].place == place)
      return i;
  }
  return std::nullopt;
}

// Index of the first entry that holds `station`; nothing when no screen has it.
std::optional<std::size_t> find_station(const screen_list& screens,
                                        int station) {
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (screens[i].station == station)
      return i;
  }
  return std::nullopt;
}

std::string station_text(const std::optional<int>& station) {
  return station ? std::to_string(*station) : std::string("none");
}

}  // namespace

std::vector<screen_change> assign_screen(screen_list& screens,
                                         const std::string& place,
                                         int station) {
  const std::optional<std::size_t> chosen = find_place(screens, place);
  std::optional<int> old;
  if (chosen)
    old = screens[*chosen].station;
  // An optional with no value never equals an int, so a device without an entry always goes on to
  // take the station.
  if (old == station)
    return {};
  std::vector<screen_change> changes = {{place, old, station}};
  // Searched before the chosen entry changes; since old differs from station, the holder found is
  // never the chosen entry.
  if (const std::optional<std::size_t> holder =
          find_station(screens, station)) {
    changes.push_back({screens[*holder].place, station, old});
    // Swap: with card1 at station 1 and card2 at station 2, giving card1 station 2 sends card2 to
    // station 1.
    if (old)
      screens[*holder].station = *old;
    else
      screens.erase(screens.begin() + static_cast<std::ptrdiff_t>(*holder));
  }
  // Searched again because erasing the holder may have shifted the chosen entry's index.
  if (const std::optional<std::size_t> again = find_place(screens, place))
    screens[*again].station = station;
  else
    screens.push_back({station, place});
  return changes;
}

std::vector<screen_change> unassign_screen(screen_list& screens,
                                           const std::string& place) {
  const std::optional<std::size_t> chosen = find_place(screens, place);
  if (!chosen)
    return {};
  // Built before the erase, because the erase removes the entry this change reads its old station
  // from.
  const screen_change change{place, screens[*chosen].station, std::nullopt};
  screens.erase(screens.begin() + static_cast<std::ptrdiff_t>(*chosen));
  return {change};
}

std::string describe_screen_change(const screen_change& change,
                                   std::string_view card) {
  std::string line = "screen ";
  // An empty card leaves the line naming the place alone.
  if (!card.empty())
    line += std::string(card) + " ";
  return line + change.place + ": station " + station_text(change.before) +
         " -> " + station_text(change.after) + "\n";
}

}  // namespace station::ctl
