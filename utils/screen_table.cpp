// The graphics devices of the stations, /etc/stationinput/screens: one line
// per screen, "STATION PLACE" ("1 /devices/pci0000:00/0000:00:06.0"), after
// a comment. stationctl assign writes it; the seats (station_id --seat, the
// re-announcement after a change) and stationctl status read it.
#include <algorithm>
#include <string>

#include "stationutils.h"

namespace station {
namespace {

// Each header line starts with '#', so parse_screens skips both as comments.
constexpr char k_header[] =
    "# The graphics devices of the stations (stationctl assign): station,\n"
    "# then the place under /sys of the device its card hangs from.\n";
constexpr std::string_view k_devices_prefix = "/devices/";
constexpr std::string_view k_sys_prefix = "/sys";

// Allowed within one name of a place; '/' separates names. Blanks and control characters such as
// an escape are refused.
bool is_place_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '.' || c == ':' || c == '_' || c == '-' || c == '+';
}

// The number of a name made of `prefix` and digits alone.
bool is_numbered(std::string_view name, std::string_view prefix) {
  // With prefix "card", "card1" is numbered, while "card" and "renderD128" are not.
  if (!name.starts_with(prefix) || name.size() == prefix.size())
    return false;
  const std::string_view digits = name.substr(prefix.size());
  return std::all_of(digits.begin(), digits.end(), is_digit);
}

// True when `place` is `above` or a device below it.
bool is_at_or_below(std::string_view place, std::string_view above) {
  // place[above.size()] is in range, because a place of equal length that starts with `above`
  // already equals it. The '/' check keeps ".../06.01" from counting as below ".../06.0".
  return place == above ||
         (place.starts_with(above) && place[above.size()] == '/');
}

}  // namespace

// Accepts only paths starting with /devices/, at most k_max_place long, whose names between
// slashes are each non-empty, not "." or "..", and made of place characters. So a double or
// trailing slash, or a climb out of /devices, is refused. substr(1) drops the leading slash, so
// the first name checked is "devices".
bool is_screen_place(std::string_view place) {
  if (!place.starts_with(k_devices_prefix) || place.size() > k_max_place)
    return false;
  std::string_view rest = place.substr(1);
  for (;;) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view name = rest.substr(0, end);
    if (name.empty() || name == "." || name == ".." ||
        !std::all_of(name.begin(), name.end(), is_place_char))
      return false;
    if (end == rest.size())
      return true;
    rest.remove_prefix(end + 1);
  }
}

std::optional<screen_entry> parse_screen_line(std::string_view line) {
  const std::size_t blank = line.find(' ');
  // The space must be at index 1 or 2, so the station has one or two digits: "07" is taken and
  // "100" refused.
  if (blank == 0 || blank > 2 || blank == std::string_view::npos)
    return std::nullopt;
  const std::string_view digits = line.substr(0, blank);
  if (!std::all_of(digits.begin(), digits.end(), is_digit))
    return std::nullopt;
  const std::string_view place = line.substr(blank + 1);
  if (!is_screen_place(place))
    return std::nullopt;
  screen_entry entry;
  for (const char c : digits)
    entry.station = entry.station * 10 + (c - '0');
  entry.place = std::string(place);
  return entry;
}

// Comments and blank lines are skipped uncounted. A line that fails to parse, or any entry past
// k_max_screens, adds to unreadable_lines.
screen_table parse_screens(std::string_view text) {
  screen_table table;
  while (!text.empty()) {
    const std::string_view line = take_line(text);
    if (is_blank_text(line) || line.front() == '#')
      continue;
    const std::optional<screen_entry> entry = parse_screen_line(line);
    if (entry && table.screens.size() < k_max_screens)
      table.screens.push_back(*entry);
    else
      ++table.unreadable_lines;
  }
  return table;
}

std::string format_screens(const screen_list& screens) {
  if (screens.empty())
    return {};
  std::string text = k_header;
  for (const screen_entry& entry : screens)
    text += std::to_string(entry.station) + " " + entry.place + "\n";
  return text;
}

file_text read_screens_file() {
  return read_bounded_file(k_screens_path, k_read_bound, link_rule::refuse);
}

// Any read failure gives an empty list, and unreadable lines are dropped here without notice.
screen_list read_screens() {
  const file_text file = read_screens_file();
  if (file.status != read_status::ok)
    return {};
  return parse_screens(file.text).screens;
}

// "/sys/devices/pci0000:00/0000:00:06.0/drm/card1" loses "/sys" and splits into name card1 and
// folder drm, giving "/devices/pci0000:00/0000:00:06.0". A connector such as card1/card1-Virtual-1
// sits in folder card1, and renderD128 has no card number, so both give nothing.
std::optional<std::string> graphics_place(std::string_view devpath) {
  std::string_view path = text_before_nul(devpath);
  if (path.starts_with(k_sys_prefix))
    path.remove_prefix(k_sys_prefix.size());
  while (path.ends_with('/'))
    path.remove_suffix(1);
  const std::size_t last = path.rfind('/');
  // last == 0 means a single name such as "/card1", with no folder above it.
  if (last == std::string_view::npos || last == 0)
    return std::nullopt;
  const std::string_view name = path.substr(last + 1);
  const std::string_view above = path.substr(0, last);
  const std::size_t folder_start = above.rfind('/');
  if (folder_start == std::string_view::npos)
    return std::nullopt;
  const std::string_view folder = above.substr(folder_start + 1);
  const bool card = folder == "drm" && is_numbered(name, "card");
  const bool framebuffer = folder == "graphics" && is_numbered(name, "fb");
  if (!card && !framebuffer)
    return std::nullopt;
  const std::string place(above.substr(0, folder_start));
  if (!is_screen_place(place))
    return std::nullopt;
  return place;
}

// The longest matching place wins, so a device below both a PCI entry and a USB adapter entry
// under it gets the adapter's station. The strict > keeps the first of equal places.
std::optional<std::size_t> find_screen(const screen_list& screens,
                                       std::string_view place) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (!is_at_or_below(place, screens[i].place))
      continue;
    if (!found || screens[i].place.size() > screens[*found].place.size())
      found = i;
  }
  return found;
}

}  // namespace station
