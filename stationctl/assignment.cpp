// Assigning a device to a station by hand: the same exchange of numbers as
// every other part of the system makes, and for a keyboard the hub line
// that lets devices plugged into its hub later join its station.
#include "assignment.h"

#include <algorithm>
#include <string>
#include <vector>

#include "table_rules.h"

namespace station::ctl {

// A negative len is clamped to zero, which gives an empty name. A len past the path's end yields
// the whole path, since substr caps its count.
std::string_view hub_name(const usbhub_entry& hub) {
  return path_text(hub.path).substr(
      0, static_cast<std::size_t>(std::max(hub.len, 0)));
}

namespace {

// find_keyboard_hub requires the port to begin with this prefix, and its length is the lowest
// index the port's last '-' may have.
constexpr std::string_view k_usb_prefix = "usb-";

// Only the names are compared, so lines for one hub with different stations or levels count as the
// same hub.
bool same_hub(const usbhub_entry& a, const usbhub_entry& b) {
  return hub_name(a) == hub_name(b);
}

// Full equality of a line. Characters of the path beyond len are still ignored, because the name
// is compared through hub_name.
bool same_line(const usbhub_entry& a, const usbhub_entry& b) {
  return same_hub(a, b) && a.screen == b.screen && a.level == b.level &&
         a.len == b.len;
}

// Lines of `from` that `to` lacks, each line counted as often as it stands.
std::vector<usbhub_entry> lines_missing(const usbhub_list& from,
                                        const usbhub_list& to) {
  // Each match is erased from this copy, so duplicates are counted: from {A, A, B} against to {A}
  // gives {A, B}.
  std::vector<usbhub_entry> left(to.begin(), to.end());
  std::vector<usbhub_entry> missing;
  for (const usbhub_entry& line : from) {
    const auto it = std::find_if(left.begin(), left.end(), [&](const auto& l) {
      return same_line(l, line);
    });
    if (it == left.end())
      missing.push_back(line);
    else
      left.erase(it);
  }
  return missing;
}

// The chosen device first, then every other entry that changed.
std::vector<device_change> changed_devices(
    std::span<const usbinput_entry> before,
    std::span<const usbinput_entry> after, std::size_t chosen) {
  std::vector<device_change> changes;
  // Only a change of station or confirmation is recorded. The indexing assumes `before` has at
  // least as many entries as `after`, and that `chosen` is in range.
  auto note = [&](std::size_t i) {
    if (before[i].screen != after[i].screen ||
        before[i].configured != after[i].configured)
      changes.push_back({i, before[i], after[i]});
  };
  // The chosen device is noted first so that it leads the report, and the loop skips it so it is
  // not listed twice.
  note(chosen);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i != chosen)
      note(i);
  }
  return changes;
}

void note_hub_changes(const usbhub_list& before, const usbhub_list& after,
                      layout_change& change) {
  // Both directions are counted line by line, so lines that only moved within the list report
  // nothing.
  change.hubs_removed = lines_missing(before, after);
  change.hubs_added = lines_missing(after, before);
}

// Drops the lines `drop` picks, but keeps the first line equal to `keep`;
// true when such a line was kept.
template <typename Drop>
bool drop_hub_lines(usbhub_list& hubs, const std::optional<usbhub_entry>& keep,
                    Drop drop) {
  bool kept = false;
  for (auto it = hubs.begin(); it != hubs.end();) {
    // The kept line is tested before `drop`, so it survives even when `drop` would pick it. Later
    // lines equal to `keep` are left to `drop`.
    if (!kept && keep && same_line(*it, *keep)) {
      kept = true;
      ++it;
    } else if (drop(*it)) {
      // erase returns the following element, so the iterator must not be advanced here.
      it = hubs.erase(it);
    } else {
      ++it;
    }
  }
  // The caller appends its line only when this returns false, so a line already present keeps its
  // place instead of being duplicated.
  return kept;
}

}  // namespace

result<usbhub_entry> find_keyboard_hub(const usbinput_entry& keyboard,
                                       int station) {
  const std::string_view path = path_text(keyboard.path);
  const std::string_view port =
      path.substr(0, static_cast<std::size_t>(find_port_end(path)));
  auto refuse = [&](std::string_view reason) {
    return failure{std::string(path) + " " + std::string(reason)};
  };
  // For "usb-0000:00:1d.0-1.10/input1" the port gives its last '-' at 16 and its last '.' at 18.
  // The hub path is then the first 19 characters, "usb-0000:00:1d.0-1.". A port that starts with
  // the prefix always has a '-' at index 3 or later, so npos cannot reach this check.
  const std::size_t dash = port.rfind('-');
  if (!port.starts_with(k_usb_prefix) || dash < k_usb_prefix.size())
    return refuse("is not on a USB port");
  // A dot before the port chain belongs to the controller's address.
  const std::size_t dot = port.rfind('.');
  // In "usb-0000:00:1d.1-2" the last '.' is at 14, before the dash at 16: that dot belongs to the
  // controller, so the keyboard sits on a root port.
  if (dot == std::string_view::npos || dot < dash)
    return refuse("is on a root port of its controller");
  // The hub's level is the keyboard's minus one, so a keyboard below level 1 would give the hub a
  // negative level.
  if (keyboard.level < 1)
    return refuse("has level 0 in /etc/usbinput");
  usbhub_entry hub;
  hub.screen = station;
  hub.len =
      static_cast<std::int32_t>(store_path(hub.path, port.substr(0, dot + 1)));
  hub.level = keyboard.level - 1;
  return hub;
}

layout_change assign_device(std::span<usbinput_entry> table, usbhub_list& hubs,
                            std::size_t index, int station) {
  // Snapshots of both tables taken before any change; the diffs at the end are computed against
  // them.
  const std::vector<usbinput_entry> before(table.begin(), table.end());
  const usbhub_list hubs_before = hubs;
  layout_change change;
  // When present, holder is the index of the device that held the station. It is pushed to
  // by_hand, and for keyboards its hub is searched.
  const std::optional<std::size_t> holder =
      assign_station(table, index, station);
  const usbinput_entry& device = table[index];

  if (device.type == k_type_kbd) {
    const result<usbhub_entry> line = find_keyboard_hub(device, station);
    // The error is empty when a line was found, as the tests expect, so hub_note stays empty in
    // that case.
    change.hub_note = line.error();
    std::optional<usbhub_entry> displaced_hub;
    // The displaced keyboard's hub is only compared by name; whether a line serves this station is
    // tested on h.screen.
    if (holder)
      displaced_hub = find_keyboard_hub(table[*holder], station).as_optional();
    // The displaced keyboard's hub no longer serves this station, and no
    // other station keeps this keyboard's hub.
    const bool kept =
        drop_hub_lines(hubs, line.as_optional(), [&](const usbhub_entry& h) {
          // Every other line of this keyboard's hub goes, whatever its station. Of the displaced
          // keyboard's hub, only the line for this station goes.
          return (line && same_hub(h, *line)) ||
                 (displaced_hub && same_hub(h, *displaced_hub) &&
                  h.screen == station);
        });
    // Appended last, so that under file order it wins over other lines of its level.
    if (line && !kept)
      hubs.push_back(*line);
  }
  // Diffing the whole table also records the holder, which assign_station changed.
  change.devices = changed_devices(before, table, index);
  change.by_hand.push_back(index);
  if (holder)
    change.by_hand.push_back(*holder);
  note_hub_changes(hubs_before, hubs, change);
  return change;
}

layout_change unassign_device(std::span<usbinput_entry> table,
                              usbhub_list& hubs, std::size_t index) {
  const std::vector<usbinput_entry> before(table.begin(), table.end());
  const usbhub_list hubs_before = hubs;
  layout_change change;
  usbinput_entry& device = table[index];
  // Only the confirmation is cleared; the station number stays as it is.
  device.configured = 0;
  if (device.type == k_type_kbd) {
    // The hub line searched is the one for the device's own station. A line of the same hub for
    // another station survives, as the Unassign test shows.
    const result<usbhub_entry> line = find_keyboard_hub(device, device.screen);
    drop_hub_lines(hubs, std::nullopt, [&](const usbhub_entry& h) {
      return line && same_hub(h, *line) && h.screen == device.screen;
    });
  }
  change.devices = changed_devices(before, table, index);
  change.by_hand.push_back(index);
  note_hub_changes(hubs_before, hubs, change);
  return change;
}

layout_change apply_layout(std::span<usbinput_entry> table, usbhub_list& hubs,
                           std::span<const placement> devices,
                           std::span<const usbhub_entry> hub_lines) {
  const std::vector<usbinput_entry> before(table.begin(), table.end());
  const usbhub_list hubs_before = hubs;
  layout_change change;
  for (const placement& p : devices) {
    // Only by_hand and hub_note are taken from each step. Device and hub diffs are recomputed once
    // against the state before the whole layout, so moves that cancel out do not appear.
    const layout_change one = assign_device(table, hubs, p.index, p.station);
    change.by_hand.insert(change.by_hand.end(), one.by_hand.begin(),
                          one.by_hand.end());
    if (!one.hub_note.empty())
      change.hub_note += (change.hub_note.empty() ? "" : "; ") + one.hub_note;
  }
  for (const usbhub_entry& line : hub_lines) {
    // Every other line of the same hub goes, and the first exact match stays in place; a new line
    // is appended last.
    const bool kept = drop_hub_lines(
        hubs, line, [&](const usbhub_entry& h) { return same_hub(h, line); });
    if (!kept)
      hubs.push_back(line);
  }
  // The first placement leads the report, or index 0 when there are no placements. The table guard
  // is needed because changed_devices would index an empty table.
  const std::size_t first = devices.empty() ? 0 : devices.front().index;
  if (!table.empty())
    change.devices = changed_devices(before, table, first);
  note_hub_changes(hubs_before, hubs, change);
  return change;
}

void place_desks(std::span<usbinput_entry> table, const usbhub_list& hubs,
                 std::span<const usbinput_entry> before, joined_list& joined,
                 layout_change& change, std::size_t chosen,
                 hub_joining joining) {
  const joined_list joined_before = joined;
  // A device leaves the joined list if it was joined either under its new entry or under its old
  // one. The lookup uses its current type and path.
  for (const std::size_t i : change.by_hand) {
    const usbinput_entry& device = table[i];
    if (!is_joined(joined, device) && !is_joined(joined, before[i]))
      continue;
    end_joined(joined, device.type, path_text(device.path));
    // It is reported as no longer joined only when it stays confirmed on the same station; a moved
    // device shows up in the device diff instead.
    if (is_confirmed(device) && device.screen == before[i].screen)
      change.no_longer_joined.push_back(device);
  }
  // The library keeps the hub list head first: the last line of the file.
  usbhub_list lines(hubs.rbegin(), hubs.rend());
  usbhub_list in_force;
  place_by_hubs(
      table, lines, in_force, [&joined]() -> joined_list& { return joined; },
      joining);
  // The whole joined list is compared against the copy taken on entry, including changes made by
  // place_by_hubs.
  change.joined_changed = joined != joined_before;
  // This replaces the device diff made by assign or unassign, so moves done by place_by_hubs are
  // included.
  if (!table.empty())
    change.devices = changed_devices(before, table, chosen);
}

void end_remembered(layout_change& change, remembered_list& remembered,
                    int type, int station) {
  // Entries are copied into the change before forget_remembered removes them; reversing these two
  // steps would lose them.
  for (const remembered_entry& entry : remembered) {
    if (holds_station(entry, type, station))
      change.remembered_ended.push_back(entry);
  }
  forget_remembered(remembered, type, station);
}

}  // namespace station::ctl
