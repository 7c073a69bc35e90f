// Which station's seat a device gets, for the udev rule
// 72-stations-seats.rules (through station_id --seat) and for the
// re-announcement after a change. An input device follows the device table
// as its link does, so that `stationctl assign` moves its seat too; a USB
// device follows the station hub it is or hangs from, so that everything
// plugged into a station's hub (a display adapter, a sound card) joins the
// station's seat.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stationutils.h"
#include "unique_dir.h"

namespace station {
namespace {

constexpr std::string_view k_event_prefix = "event";
constexpr std::string_view k_mouse_prefix = "mouse";
constexpr std::string_view k_input_prefix = "input";

// The number of a name such as "event3" made of `prefix` and digits alone;
// nothing for any other name or a number past the int range.
std::optional<int> numbered_name(std::string_view name,
                                 std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size())
    return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), is_digit))
    return std::nullopt;
  int value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

bool is_node_name(std::string_view name) {
  return numbered_name(name, k_event_prefix) ||
         numbered_name(name, k_mouse_prefix);
}

// A USB device's own name in sysfs: the bus, "-" and the port chain
// (2-1, 2-1.4.2); interfaces carry a ':' and root hubs are "usbN".
bool is_usb_device_name(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
    return false;
  const std::string_view bus = name.substr(0, dash);
  const std::string_view chain = name.substr(dash + 1);
  if (!std::all_of(bus.begin(), bus.end(), is_digit))
    return false;
  bool after_dot = true;
  for (const char c : chain) {
    if (c == '.' && !after_dot) {
      after_dot = true;
    } else if (is_digit(c)) {
      after_dot = false;
    } else {
      return false;
    }
  }
  return !after_dot;
}

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const std::size_t end = std::min(path.find('/'), path.size());
    if (end > 0)
      components.push_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return components;
}

std::string join_components(std::span<const std::string_view> components) {
  std::string path;
  for (const std::string_view component : components) {
    path += '/';
    path += component;
  }
  return path;
}

// The device table's station for an input device: the entry of its Phys
// that its event node is, or for a mouse its mouse node too.
std::optional<int> station_by_table(const seat_device& device,
                                    const input_device_facts& facts,
                                    std::span<const usbinput_entry> table) {
  const std::string_view phys =
      text_before_nul(facts.phys).substr(0, k_path_max);
  if (phys.empty())
    return std::nullopt;
  std::vector<std::string_view> nodes;
  if (is_node_name(device.node))
    nodes.push_back(device.node);
  else
    nodes.assign(facts.nodes.begin(), facts.nodes.end());
  for (const usbinput_entry& entry : table) {
    if (path_text(entry.path) != phys)
      continue;
    for (const std::string_view node : nodes) {
      const std::optional<int> event = numbered_name(node, k_event_prefix);
      const std::optional<int> mouse = numbered_name(node, k_mouse_prefix);
      if ((event && *event == entry.event) ||
          (mouse && entry.type == k_type_mse && *mouse == entry.mouse))
        return entry.screen;
    }
  }
  return std::nullopt;
}

// The station hub a USB device at `port_path` is, or hangs from: the hub
// lines name a hub by its port chain and the dot after it, so the device is
// looked up as the parent of a device one port below it.
std::optional<int> station_of_usb_device(std::string_view port_path,
                                         const usbhub_list& hubs) {
  const std::string below = std::string(port_path) + ".";
  const auto level = static_cast<std::int64_t>(
      std::count(below.begin() + 1, below.end(), '.'));
  const usbhub_entry* hub = find_hub_above(hubs, below, level);
  if (hub == nullptr)
    return std::nullopt;
  return hub->screen;
}

// The station of a graphics device's screen entry, within the count.
std::optional<int> station_of_screen(const seat_device& device,
                                     const seat_tables& tables) {
  const std::optional<std::string> place = graphics_place(device.devpath);
  if (!place)
    return std::nullopt;
  const std::optional<std::size_t> screen = find_screen(tables.screens, *place);
  if (!screen || tables.screens[*screen].station >= tables.station_count)
    return std::nullopt;
  return tables.screens[*screen].station;
}

std::optional<int> decide_by_kind(const seat_device& device,
                                  const input_device_facts& facts,
                                  const seat_tables& tables) {
  if (device.kind == seat_device_kind::other)
    return std::nullopt;
  if (device.kind == seat_device_kind::graphics)
    return station_of_screen(device, tables);
  if (device.kind == seat_device_kind::input) {
    // A provisional station past the count (a second mouse on a station
    // hub, the PS/2 devices of a machine whose stations are on USB) names
    // no seat the login manager has: the hub decides instead.
    if (const std::optional<int> station =
            station_by_table(device, facts, tables.devices);
        station && *station < tables.station_count)
      return station;
  }
  const devpath_conversion conversion = convert_devpath(device.devpath);
  if (!conversion.port_path)
    return std::nullopt;
  if (device.kind == seat_device_kind::usb_device)
    return station_of_usb_device(*conversion.port_path, tables.hubs);
  return answer_by_hub(*conversion.port_path, tables.devices, tables.hubs)
      .station;
}

}  // namespace

int seat_station_count(const std::optional<std::string>& stations) {
  constexpr int k_unbounded = std::numeric_limits<int>::max();
  return stations ? parse_station_count(*stations).value_or(k_unbounded)
                  : k_unbounded;
}

int read_seat_station_count() {
  return seat_station_count(read_whole_file(k_stations_path));
}

seat_export read_seat_export() {
  struct stat st {};
  return ::stat(k_seats_path, &st) == 0 ? seat_export::on : seat_export::off;
}

std::string seat_name(int station) {
  return "seat" + std::to_string(station);
}

seat_tables make_seat_tables(std::span<const usbinput_entry> table,
                             const usbhub_list& hubs, int station_count,
                             const screen_list& screens) {
  seat_tables tables{
      {table.begin(), table.end()}, hubs, station_count, screens};
  sync_usbhub(tables.hubs, table);
  return tables;
}

seat_device classify_seat_device(std::string_view devpath) {
  std::string_view text = text_before_nul(devpath);
  if (text.starts_with("/sys/"))
    text.remove_prefix(4);
  const std::vector<std::string_view> parts = split_components(text);
  seat_device device;
  device.devpath = join_components(parts);
  // The input device is the last "inputN" right below an "input" folder;
  // at most its node follows it.
  for (std::size_t i = parts.size(); i-- > 1;) {
    if (parts[i - 1] != k_input_prefix ||
        !numbered_name(parts[i], k_input_prefix))
      continue;
    if (parts.size() - i > 2)
      break;
    device.kind = seat_device_kind::input;
    device.input_devpath = join_components(std::span(parts).subspan(0, i + 1));
    if (i + 1 < parts.size())
      device.node = std::string(parts[i + 1]);
    return device;
  }
  if (!parts.empty() && is_usb_device_name(parts.back()))
    device.kind = seat_device_kind::usb_device;
  else if (graphics_place(device.devpath))
    device.kind = seat_device_kind::graphics;
  return device;
}

input_device_facts read_input_device_facts(std::string_view input_devpath,
                                           node_listing nodes) {
  input_device_facts facts;
  const std::string dir = k_sysfs_dir + std::string(input_devpath);
  if (std::optional<std::string> phys =
          read_whole_file((dir + "/phys").c_str())) {
    if (!phys->empty() && phys->back() == '\n')
      phys->pop_back();
    facts.phys = std::move(*phys);
  }
  if (nodes == node_listing::skip)
    return facts;
  const unique_dir listing = open_dir(dir.c_str());
  if (!listing)
    return facts;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (is_node_name(entry->d_name))
      facts.nodes.emplace_back(entry->d_name);
  }
  std::sort(facts.nodes.begin(), facts.nodes.end());
  return facts;
}

std::optional<int> decide_seat_station(const seat_device& device,
                                       const input_device_facts& facts,
                                       const seat_tables& tables) {
  const std::optional<int> station = decide_by_kind(device, facts, tables);
  if (!station || *station < 0)
    return std::nullopt;
  return station;
}

std::optional<int> find_seat_station(std::string_view devpath) {
  const seat_device device = classify_seat_device(devpath);
  if (device.kind == seat_device_kind::other)
    return std::nullopt;
  if (device.kind == seat_device_kind::graphics) {
    seat_tables tables;
    tables.screens = read_screens();
    tables.station_count = read_seat_station_count();
    return decide_seat_station(device, {}, tables);
  }
  device_table table;
  const int count = load_from_usbinput(table);
  if (count < 0)
    return std::nullopt;
  usbhub_list hubs;
  load_from_usbhub(hubs);
  const seat_tables tables = make_seat_tables(
      std::span<const usbinput_entry>(
          table.data(),
          static_cast<std::size_t>(std::min(count, k_max_devices))),
      hubs, read_seat_station_count());
  input_device_facts facts;
  if (device.kind == seat_device_kind::input)
    facts = read_input_device_facts(
        device.input_devpath,
        is_node_name(device.node) ? node_listing::skip : node_listing::read);
  return decide_seat_station(device, facts, tables);
}

}  // namespace station
