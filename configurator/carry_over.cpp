// Carries the stations of the previous run (/etc/usbinput, already loaded)
// over to the devices found again, then the stations remembered for
// confirmed devices that were absent, lets new devices join the station of
// their hub (/etc/usbhub), and counts what is confirmed.
#include <algorithm>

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

bool same_device(const remembered_entry& entry, const usbinput_entry& device) {
  return entry.type == device.type &&
         path_text(entry.path) == path_text(device.path);
}

bool same_entry(const remembered_entry& a, const remembered_entry& b) {
  return a.type == b.type && a.screen == b.screen &&
         path_text(a.path) == path_text(b.path);
}

const remembered_entry* find_remembered(const remembered_list& list,
                                        const usbinput_entry& device) {
  for (const remembered_entry& entry : list) {
    if (same_device(entry, device))
      return &entry;
  }
  return nullptr;
}

bool has_confirmed(std::span<const usbinput_entry> table, int type,
                   int screen) {
  for (const usbinput_entry& device : table) {
    if (device.configured == 1 && device.type == type &&
        device.screen == screen)
      return true;
  }
  return false;
}

bool is_listed(std::span<const usbinput_entry> table,
               const remembered_entry& entry) {
  for (const usbinput_entry& device : table) {
    if (same_device(entry, device))
      return true;
  }
  return false;
}

// Gives `device` the station `screen`: the device of its kind that holds
// the number now takes the device's number in exchange.
void exchange_station(std::span<usbinput_entry> table, usbinput_entry& device,
                      int screen) {
  if (device.screen == screen)
    return;
  for (usbinput_entry& holder : table) {
    if (holder.screen == screen && holder.type == device.type) {
      holder.screen = device.screen;
      break;
    }
  }
  device.screen = screen;
}

remembered_entry remember(const usbinput_entry& device) {
  remembered_entry entry;
  entry.type = device.type;
  entry.screen = device.screen;
  store_path(entry.path, path_text(device.path));
  return entry;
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

void restore_remembered(configurator_state& state) {
  const std::span<usbinput_entry> table = state.devices();
  for (usbinput_entry& device : table) {
    if (find_previous(state.previous(), device) != nullptr)
      continue;
    const remembered_entry* entry = find_remembered(state.remembered, device);
    if (entry == nullptr || has_confirmed(table, entry->type, entry->screen))
      continue;
    exchange_station(table, device, entry->screen);
    device.configured = 1;
  }
}

remembered_list next_remembered(const configurator_state& state) {
  const std::span<const usbinput_entry> table = state.devices();
  remembered_list next;
  const auto keep = [&](const remembered_entry& entry) {
    if (is_listed(table, entry) ||
        has_confirmed(table, entry.type, entry.screen))
      return;
    // The newer memory of a device or of a station replaces the older one.
    std::erase_if(next, [&](const remembered_entry& old) {
      return old.type == entry.type &&
             (old.screen == entry.screen ||
              path_text(old.path) == path_text(entry.path));
    });
    next.push_back(entry);
  };
  for (const remembered_entry& entry : state.remembered)
    keep(entry);
  for (const usbinput_entry& previous : state.previous()) {
    if (previous.configured == 1 && previous.type >= k_type_kbd &&
        previous.type <= k_type_tch)
      keep(remember(previous));
  }
  if (next.size() > k_max_remembered)
    next.erase(next.begin(), next.end() - k_max_remembered);
  return next;
}

remembered_list merge_remembered(const remembered_list& old,
                                 const remembered_list& next) {
  remembered_list merged;
  for (const remembered_entry& entry : old) {
    const auto same = [&](const remembered_entry& e) {
      return same_entry(e, entry);
    };
    if (std::none_of(next.begin(), next.end(), same))
      merged.push_back(entry);
  }
  merged.insert(merged.end(), next.begin(), next.end());
  if (merged.size() > k_max_remembered)
    merged.erase(merged.begin(), merged.end() - k_max_remembered);
  return merged;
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
  restore_remembered(state);

  // The loader reports unreadable lines itself; a missing file leaves the
  // list empty, and then no hub takes part.
  usbhub_list hubs;
  load_from_usbhub(hubs);
  state.usbhub_read = hubs;
  if (!hubs.empty())
    sync_usbhub(hubs, state.devices());
  if (!hubs.empty()) {
    state.usbhub_head = std::move(hubs);
    inherit_screenNum_from_usbhub(state.devices(), state.usbhub_head);
  }

  count_assigned(state);
}

}  // namespace station
