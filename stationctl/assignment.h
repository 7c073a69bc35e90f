// Assigning a device to a station by hand, and taking the confirmation
// back: the decisions on the device table and the hub table, and what they
// changed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "screen_assignment.h"
#include "stationutils.h"

namespace station::ctl {

// One device whose station or confirmation changed.
struct device_change {
  std::size_t index = 0;
  usbinput_entry before, after;
};
// What an assign or unassign changed, for the files and for the report.
struct layout_change {
  std::vector<device_change> devices;
  std::vector<usbhub_entry> hubs_removed;
  std::vector<usbhub_entry> hubs_added;
  std::string hub_note;  // why a keyboard records no hub, when it records none
  // Absent devices whose memory the change ends.
  std::vector<remembered_entry> remembered_ended;
  // The devices a person confirmed or unconfirmed (and those they
  // displaced), by table index: none of them follows a hub any more.
  std::vector<std::size_t> by_hand;
  // Devices that joined their station by a hub and stay where they are, now
  // confirmed by hand (their entries of the joined list end).
  std::vector<usbinput_entry> no_longer_joined;
  bool joined_changed = false;  // the joined list differs from the file's
  // The graphics devices whose station the change moved (an import), and the
  // table of screens they leave.
  std::vector<screen_change> screens;
  screen_list screens_after;
  bool touches_hubs() const {
    return !hubs_removed.empty() || !hubs_added.empty();
  }
  bool empty() const {
    return devices.empty() && !touches_hubs() && remembered_ended.empty() &&
           !joined_changed && screens.empty();
  }
};

// The text that names a hub: the first `len` characters of its path.
std::string_view hub_name(const usbhub_entry& hub);

// The hub line that makes the hub a keyboard hangs from serve `station`:
// its port chain up to and with the "." before its own port (so that hub 1
// does not also claim port 10), one level above the keyboard. Nothing for a
// keyboard on a root port of its controller, which would claim every device
// of the controller, or off USB; the failure then says which.
result<usbhub_entry> find_keyboard_hub(const usbinput_entry& keyboard,
                                       int station);

// The device at `index` takes `station`, confirmed; the device of its kind
// that held the station takes its old number, unconfirmed. A keyboard also
// records its hub for the station, in place of any line for the same hub,
// and the line that made the displaced keyboard's hub serve the station
// goes. `hubs` is in file order: the last line is the one that wins.
layout_change assign_device(std::span<usbinput_entry> table, usbhub_list& hubs,
                            std::size_t index, int station);
// The device at `index` keeps its number, unconfirmed; a keyboard's hub line
// for that station goes.
layout_change unassign_device(std::span<usbinput_entry> table,
                              usbhub_list& hubs, std::size_t index);

// One device of a layout to apply: its entry in the table and its station.
struct placement {
  std::size_t index = 0;
  int station = 0;
};
// Every placement in turn, as assign_device makes it, then every hub line
// the table of hubs lacks (a line for the same hub and another station goes
// first): one change that holds all of it. Devices placed earlier keep their
// stations, since each placement only displaces the holder of its own
// station.
layout_change apply_layout(std::span<usbinput_entry> table, usbhub_list& hubs,
                           std::span<const placement> devices,
                           std::span<const usbhub_entry> hub_lines);

// Moves the desks the change moved: the devices the change placed by hand
// no longer follow a hub (their entries of `joined` end), and every device
// that joined its station by a hub follows it to the station the hub serves
// now, as the next run of stationinput would place it (place_by_hubs over
// `hubs`, in file order; `joining` says whether the followers alone, a new
// device below a hub then joining it at the next run, or every device). The
// change's devices are then all that differ from `before`, the chosen device
// first; `joined` is brought up to date.
void place_desks(std::span<usbinput_entry> table, const usbhub_list& hubs,
                 std::span<const usbinput_entry> before, joined_list& joined,
                 layout_change& change, std::size_t chosen,
                 hub_joining joining = hub_joining::followers);

// An assign or unassign of a station and kind ends the memory of an absent
// device of that kind on that station: it goes from `remembered` into the
// change.
void end_remembered(layout_change& change, remembered_list& remembered,
                    int type, int station);

}  // namespace station::ctl
