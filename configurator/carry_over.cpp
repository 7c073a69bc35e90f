// Carries the stations of the previous run (/etc/usbinput, already loaded)
// over to the devices found again, lets new devices join the station of
// their hub (/etc/usbhub), and counts what is confirmed.
#include "configurator.h"

namespace station {
namespace {

// The first previous entry of the same type at the identical path.
const usbinput_entry* find_previous(std::span<const usbinput_entry> previous,
                                    const usbinput_entry& device) {
  for (const usbinput_entry& entry : previous) {
    if (entry.type == device.type &&
        path_text(entry.path) == path_text(device.path))
      return &entry;
  }
  return nullptr;
}

}  // namespace

void carry_over_previous(configurator_state& state) {
  const std::span<usbinput_entry> table = state.devices();
  for (usbinput_entry& device : table) {
    const usbinput_entry* previous = find_previous(state.previous(), device);
    if (previous == nullptr)
      continue;
    if (device.screen != previous->screen) {
      // The device that holds the number now gives it up in exchange.
      for (usbinput_entry& holder : table) {
        if (holder.screen == previous->screen &&
            holder.type == previous->type) {
          holder.screen = device.screen;
          break;
        }
      }
    }
    device.screen = previous->screen;
    device.configured = previous->configured;
  }
}

void count_assigned(configurator_state& state) {
  for (const usbinput_entry& device : state.devices()) {
    if (device.configured != 1)
      continue;
    if (device.type == k_type_kbd) {
      ++state.assigned_station;
      ++state.assigned_kbd;
    } else if (device.type == k_type_mse) {
      ++state.assigned_mse;
    }
  }
}

void CompareStructure(configurator_state& state) {
  carry_over_previous(state);

  // The loader reports unreadable lines itself; a missing file leaves the
  // list empty, and then no hub takes part.
  usbhub_list hubs;
  load_from_usbhub(hubs);
  if (!hubs.empty())
    sync_usbhub(hubs, state.devices());
  if (!hubs.empty()) {
    state.usbhub_head = std::move(hubs);
    inherit_screenNum_from_usbhub(state.devices(), state.usbhub_head);
  }

  count_assigned(state);
}

}  // namespace station
