// Carries the stations of the previous run (/etc/usbinput, already loaded)
// over to the devices found again, then the stations remembered for
// confirmed devices that were absent, lets the devices that joined their
// station by a hub follow that hub and new devices join the station of
// their hub (/etc/usbhub), and counts what is confirmed.
#include <algorithm>

#include "configurator.h"
#include "table_rules.h"

namespace station {
namespace {

// The first previous entry of the same device.
const usbinput_entry* find_previous(std::span<const usbinput_entry> previous,
                                    const usbinput_entry& device) {
  for (const usbinput_entry& entry : previous) {
    if (is_same_device(entry, device))
      return &entry;
  }
  return nullptr;
}

bool same_entry(const remembered_entry& a, const remembered_entry& b) {
  return is_same_device(a, b) && a.screen == b.screen;
}

const remembered_entry* find_remembered(const remembered_list& list,
                                        const usbinput_entry& device) {
  for (const remembered_entry& entry : list) {
    if (is_same_device(entry, device))
      return &entry;
  }
  return nullptr;
}

bool is_listed(std::span<const usbinput_entry> table,
               const remembered_entry& entry) {
  for (const usbinput_entry& device : table) {
    if (is_same_device(entry, device))
      return true;
  }
  return false;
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
  for (std::size_t i = 0; i < table.size(); ++i) {
    const usbinput_entry* previous = find_previous(state.previous(), table[i]);
    if (previous == nullptr)
      continue;
    exchange_station(table, i, previous->screen);
    table[i].configured = previous->configured;
  }
}

void restore_remembered(configurator_state& state) {
  const std::span<usbinput_entry> table = state.devices();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (find_previous(state.previous(), table[i]) != nullptr)
      continue;
    const remembered_entry* entry = find_remembered(state.remembered, table[i]);
    if (entry == nullptr || find_confirmed(table, entry->type, entry->screen))
      continue;
    exchange_station(table, i, entry->screen);
    table[i].configured = 1;
  }
}

remembered_list next_remembered(const configurator_state& state) {
  const std::span<const usbinput_entry> table = state.devices();
  remembered_list next;
  const auto keep = [&](const remembered_entry& entry) {
    if (is_listed(table, entry) ||
        find_confirmed(table, entry.type, entry.screen))
      return;
    // The newer memory of a device or of a station replaces the older one.
    std::erase_if(next, [&](const remembered_entry& old) {
      return holds_station(old, entry.type, entry.screen) ||
             is_same_device(old, entry);
    });
    next.push_back(entry);
  };
  for (const remembered_entry& entry : state.remembered)
    keep(entry);
  for (const usbinput_entry& previous : state.previous()) {
    if (is_confirmed(previous) && previous.type >= k_type_kbd &&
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
  const assigned_counts counts = count_confirmed(state.devices());
  state.assigned_station += counts.kbd;
  state.assigned_kbd += counts.kbd;
  state.assigned_mse += counts.mse;
}

joined_list& load_joined(configurator_state& state) {
  if (!state.joined_read) {
    state.joined_read = true;
    state.joined_text = read_joined_text();
    if (state.joined_text)
      state.joined = parse_joined(*state.joined_text);
  }
  return state.joined;
}

void CompareStructure(configurator_state& state) {
  carry_over_previous(state);
  restore_remembered(state);

  // The loader reports unreadable lines itself; a missing file leaves the
  // list empty, and then no hub takes part.
  load_from_usbhub(state.usbhub_read);
  const hub_placement placed =
      place_by_hubs(state.devices(), state.usbhub_read, state.usbhub_head,
                    [&state]() -> joined_list& { return load_joined(state); });
  state.joined_changed = !placed.joined.empty();

  count_assigned(state);
}

}  // namespace station
