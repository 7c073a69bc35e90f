// Giving a graphics device to a station, and taking it back: the decisions
// on the table of screens, and the lines that tell what changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stationutils.h"

namespace station::ctl {

// One screen whose station changed; nothing stands for no entry (the device
// then has the seat its place gives it: seat0, or its hub's).
struct screen_change {
  std::string place;
  std::optional<int> before, after;
};

// The device at `place` takes `station`: its entry says so, in place of any
// entry of that place. The screen that held the station takes the chosen
// device's old station when it had one, and else loses its entry: one
// screen a station, as one keyboard. Returns what changed, the chosen
// device first; nothing when it already held the station.
std::vector<screen_change> assign_screen(screen_list& screens,
                                         const std::string& place, int station);
// The device at `place` loses its entry; what changed, nothing when it had
// none.
std::vector<screen_change> unassign_screen(screen_list& screens,
                                           const std::string& place);

// "screen card1 /devices/pci0000:00/0000:00:06.0: station 0 -> 1", with
// "none" for no entry; `card` names the device's card when it is known
// (empty: the place alone).
std::string describe_screen_change(const screen_change& change,
                                   std::string_view card);

}  // namespace station::ctl
