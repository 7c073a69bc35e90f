// Assigning a device to a station by hand: the same exchange of numbers as
// every other part of the system makes, and for a keyboard the hub line
// that lets devices plugged into its hub later join its station.
#include <algorithm>
#include <string>
#include <vector>

#include "stationctl.h"

namespace station::ctl {
namespace {

constexpr std::string_view k_usb_prefix = "usb-";

// The text that names a hub: the first `len` characters of its path.
std::string_view hub_name(const usbhub_entry& hub) {
  return path_text(hub.path).substr(
      0, static_cast<std::size_t>(std::max(hub.len, 0)));
}

bool same_hub(const usbhub_entry& a, const usbhub_entry& b) {
  return hub_name(a) == hub_name(b);
}

bool same_line(const usbhub_entry& a, const usbhub_entry& b) {
  return same_hub(a, b) && a.screen == b.screen && a.level == b.level &&
         a.len == b.len;
}

// Lines of `from` that `to` lacks, each line counted as often as it stands.
std::vector<usbhub_entry> lines_missing(const usbhub_list& from,
                                        const usbhub_list& to) {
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

std::optional<std::size_t> find_holder(std::span<const usbinput_entry> table,
                                       std::size_t self, int station) {
  for (std::size_t j = 0; j < table.size(); ++j) {
    if (j != self && table[j].type == table[self].type &&
        table[j].screen == station)
      return j;
  }
  return std::nullopt;
}

// The chosen device first, then every other entry that changed.
std::vector<device_change> changed_devices(
    std::span<const usbinput_entry> before,
    std::span<const usbinput_entry> after, std::size_t chosen) {
  std::vector<device_change> changes;
  auto note = [&](std::size_t i) {
    if (before[i].screen != after[i].screen ||
        before[i].configured != after[i].configured)
      changes.push_back({i, before[i], after[i]});
  };
  note(chosen);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i != chosen)
      note(i);
  }
  return changes;
}

void note_hub_changes(const usbhub_list& before, const usbhub_list& after,
                      layout_change& change) {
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
    if (!kept && keep && same_line(*it, *keep)) {
      kept = true;
      ++it;
    } else if (drop(*it)) {
      it = hubs.erase(it);
    } else {
      ++it;
    }
  }
  return kept;
}

std::string state_name(const usbinput_entry& entry) {
  return entry.configured == 1 ? "confirmed" : "provisional";
}

std::string name_device(const usbinput_entry& entry, std::size_t index) {
  const std::string_view kind = input_link_kind(entry.type);
  return (kind.empty() ? std::string(type_label(entry.type))
                       : std::string(kind)) +
         " #" + std::to_string(index) + " " +
         std::string(path_text(entry.path));
}

std::string describe_device(const device_change& c) {
  std::string line = name_device(c.after, c.index) + ": station " +
                     std::to_string(c.before.screen);
  if (c.before.screen != c.after.screen)
    line += " -> " + std::to_string(c.after.screen);
  line += ", " + state_name(c.before);
  if (c.before.configured != c.after.configured)
    line += " -> " + state_name(c.after);
  return line + "\n";
}

std::string describe_remembered(const remembered_entry& entry) {
  return "remembered " + std::string(input_link_kind(entry.type)) + " " +
         std::string(path_text(entry.path)) +
         " (absent) no longer holds station " + std::to_string(entry.screen) +
         "\n";
}

std::string describe_hub(const usbhub_entry& hub, std::string_view verb) {
  return "hub " + std::string(hub_name(hub)) + " (level " +
         std::to_string(hub.level) + ") " + std::string(verb) + " station " +
         std::to_string(hub.screen) + "\n";
}

}  // namespace

std::optional<usbhub_entry> find_keyboard_hub(const usbinput_entry& keyboard,
                                              int station, std::string* why) {
  const std::string_view path = path_text(keyboard.path);
  const std::string_view port =
      path.substr(0, static_cast<std::size_t>(find_port_end(path)));
  auto refuse = [&](std::string_view reason) -> std::optional<usbhub_entry> {
    if (why != nullptr)
      *why = std::string(path) + " " + std::string(reason);
    return std::nullopt;
  };
  const std::size_t dash = port.rfind('-');
  if (!port.starts_with(k_usb_prefix) || dash < k_usb_prefix.size())
    return refuse("is not on a USB port");
  // A dot before the port chain belongs to the controller's address.
  const std::size_t dot = port.rfind('.');
  if (dot == std::string_view::npos || dot < dash)
    return refuse("is on a root port of its controller");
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
  const std::vector<usbinput_entry> before(table.begin(), table.end());
  const usbhub_list hubs_before = hubs;
  layout_change change;
  usbinput_entry& device = table[index];
  const std::optional<std::size_t> holder =
      device.screen == station ? std::nullopt
                               : find_holder(table, index, station);
  if (holder) {
    table[*holder].screen = device.screen;
    table[*holder].configured = 0;
  }
  device.screen = station;
  device.configured = 1;

  if (device.type == k_type_kbd) {
    const std::optional<usbhub_entry> line =
        find_keyboard_hub(device, station, &change.hub_note);
    std::optional<usbhub_entry> displaced_hub;
    if (holder)
      displaced_hub = find_keyboard_hub(table[*holder], station, nullptr);
    // The displaced keyboard's hub no longer serves this station, and no
    // other station keeps this keyboard's hub.
    const bool kept = drop_hub_lines(hubs, line, [&](const usbhub_entry& h) {
      return (line && same_hub(h, *line)) ||
             (displaced_hub && same_hub(h, *displaced_hub) &&
              h.screen == station);
    });
    if (line && !kept)
      hubs.push_back(*line);
  }
  change.devices = changed_devices(before, table, index);
  note_hub_changes(hubs_before, hubs, change);
  return change;
}

layout_change unassign_device(std::span<usbinput_entry> table,
                              usbhub_list& hubs, std::size_t index) {
  const std::vector<usbinput_entry> before(table.begin(), table.end());
  const usbhub_list hubs_before = hubs;
  layout_change change;
  usbinput_entry& device = table[index];
  device.configured = 0;
  if (device.type == k_type_kbd) {
    const std::optional<usbhub_entry> line =
        find_keyboard_hub(device, device.screen, nullptr);
    drop_hub_lines(hubs, std::nullopt, [&](const usbhub_entry& h) {
      return line && same_hub(h, *line) && h.screen == device.screen;
    });
  }
  change.devices = changed_devices(before, table, index);
  note_hub_changes(hubs_before, hubs, change);
  return change;
}

void end_remembered(layout_change& change, remembered_list& remembered,
                    int type, int station) {
  for (const remembered_entry& entry : remembered) {
    if (entry.type == type && entry.screen == station)
      change.remembered_ended.push_back(entry);
  }
  forget_remembered(remembered, type, station);
}

std::string describe_change(const layout_change& change,
                            std::span<const usbinput_entry> table,
                            std::size_t index) {
  std::string text;
  if (change.empty()) {
    const usbinput_entry& device = table[index];
    text = "nothing to change: " + name_device(device, index) +
           " is on station " + std::to_string(device.screen) + ", " +
           state_name(device) + "\n";
  }
  for (const device_change& c : change.devices)
    text += describe_device(c);
  for (const usbhub_entry& hub : change.hubs_removed)
    text += describe_hub(hub, "no longer serves");
  for (const usbhub_entry& hub : change.hubs_added)
    text += describe_hub(hub, "now serves");
  for (const remembered_entry& entry : change.remembered_ended)
    text += describe_remembered(entry);
  if (!change.hub_note.empty())
    text += "no hub recorded: " + change.hub_note + "\n";
  return text;
}

configstat_counts count_configstat(std::span<const usbinput_entry> table,
                                   int station_count) {
  int kbd = 0, mse = 0, bar = 0, mag = 0, tch = 0;
  update_device_num(table, kbd, mse, bar, mag, tch);
  int confirmed_kbd = 0, confirmed_mse = 0;
  for (const usbinput_entry& entry : table) {
    if (entry.configured != 1)
      continue;
    confirmed_kbd += entry.type == k_type_kbd ? 1 : 0;
    confirmed_mse += entry.type == k_type_mse ? 1 : 0;
  }
  return {station_count, confirmed_kbd, kbd, confirmed_kbd, mse, confirmed_mse};
}

std::optional<std::size_t> find_unlinkable(
    std::span<const usbinput_entry> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (input_link_kind(table[i].type).empty())
      return i;
  }
  return std::nullopt;
}

bool mouse_placeholders_are_runtime(
    std::span<const std::optional<std::string>> mouse_links) {
  return std::any_of(
      mouse_links.begin(), mouse_links.end(), [](const auto& target) {
        return target && *target == placeholder_target(k_type_mse, true);
      });
}

}  // namespace station::ctl
