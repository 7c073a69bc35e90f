// A desk moves whole: a device that joined its station by the station hub
// it hangs from (the hub inheritance confirmed it, no person did) follows
// that hub when the hub's keyboard takes it to another station, and waits,
// provisional, while the hub serves none. Such devices are listed in
// /var/lib/stationinput/joined; a device a person confirmed is never listed
// there, and keeps its station whatever becomes of its hub.
#include <algorithm>
#include <vector>

#include "stationutils.h"
#include "table_rules.h"

namespace station {
namespace {

// True when the confirmed device may have to follow its hub: the nearest
// hub line above it serves another station, or none is above it.
bool hub_left(const usbinput_entry& device, const usbhub_list& lines) {
  if (device.type == k_type_kbd || !is_confirmed(device))
    return false;
  const usbhub_entry* hub = find_hub_above(lines, device.path, device.level);
  return hub == nullptr || hub->screen != device.screen;
}

std::vector<std::size_t> release_followers(
    std::span<usbinput_entry> table, const usbhub_list& lines,
    const std::function<joined_list&()>& marks) {
  std::vector<std::size_t> released;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!hub_left(table[i], lines) || !is_joined(marks(), table[i]))
      continue;
    table[i].configured = 0;
    released.push_back(i);
  }
  return released;
}

// The devices the hub inheritance confirms over the hubs in force: every
// unconfirmed device, or only the followers among them.
std::vector<std::size_t> join_by_hubs(
    std::span<usbinput_entry> table, const usbhub_list& in_force,
    hub_joining joining, const std::function<joined_list&()>& marks) {
  std::vector<bool> was_confirmed(table.size());
  for (std::size_t i = 0; i < table.size(); ++i)
    was_confirmed[i] = is_confirmed(table[i]);
  if (joining == hub_joining::every_device) {
    inherit_screenNum_from_usbhub(table, in_force);
  } else {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (!is_confirmed(table[i]) && is_joined(marks(), table[i]))
        inherit_one_from_usbhub(table, i, in_force);
    }
  }
  std::vector<std::size_t> joined;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!was_confirmed[i] && is_confirmed(table[i]))
      joined.push_back(i);
  }
  return joined;
}

}  // namespace

hub_placement place_by_hubs(std::span<usbinput_entry> table,
                            const usbhub_list& lines, usbhub_list& in_force,
                            const std::function<joined_list&()>& marks,
                            hub_joining joining) {
  hub_placement placement;
  placement.released = release_followers(table, lines, marks);
  in_force = lines;
  if (!in_force.empty())
    sync_usbhub(in_force, table);
  if (!in_force.empty())
    placement.joined = join_by_hubs(table, in_force, joining, marks);
  if (!placement.joined.empty())
    note_placement(marks(), table, placement);
  return placement;
}

void note_placement(joined_list& marks, std::span<const usbinput_entry> table,
                    const hub_placement& placement) {
  for (const std::size_t i : placement.joined) {
    const usbinput_entry& device = table[i];
    end_joined(marks, device.type, path_text(device.path));
    remembered_entry entry;
    entry.type = device.type;
    entry.screen = device.screen;
    store_path(entry.path, path_text(device.path));
    marks.push_back(entry);
  }
  if (marks.size() > k_max_joined)
    marks.erase(marks.begin(),
                marks.end() - static_cast<std::ptrdiff_t>(k_max_joined));
}

}  // namespace station
