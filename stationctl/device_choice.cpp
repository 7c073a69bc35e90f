// Naming devices and stations on the command line: a device by its table
// index, its event or mouse node, or its USB path; a station by its number.
#include "device_choice.h"

#include <algorithm>
#include <string>
#include <vector>

namespace station::ctl {
namespace {

constexpr char k_event_node[] = "/dev/input/event";
constexpr char k_mouse_node[] = "/dev/input/mouse";
// More digits than this are no index and no station of any table.
constexpr std::size_t k_max_digits = 9;

// A plain decimal of at most nine digits, nothing else around it.
std::optional<int> read_plain_number(std::string_view text) {
  // Digits are checked first and at most nine are taken, so scan_int only sees values up to
  // 999999999, which fit in an int; "004" reads as 4, while "12345678901234567890" and "-1" give
  // nothing.
  if (text.empty() || text.size() > k_max_digits ||
      !std::all_of(text.begin(), text.end(), is_digit))
    return std::nullopt;
  return scan_int(text)->value;
}

bool is_plain_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::string quoted(std::string_view arg) {
  return "DEVICE \"" + std::string(arg) + "\"";
}

std::string describe_entry(const usbinput_entry& entry, std::size_t index) {
  return "#" + std::to_string(index) + " " +
         std::string(kind_or_label(entry.type)) + " " +
         std::string(path_text(entry.path));
}

result<std::size_t> choose_by_index(std::span<const usbinput_entry> table,
                                    std::string_view arg) {
  const std::optional<int> index = read_plain_number(arg);
  // A number too long to read falls through to the same range message as one past the end, e.g.
  // "5" on a five-entry table gives "its devices are 0 to 4".
  if (index && static_cast<std::size_t>(*index) < table.size())
    return static_cast<std::size_t>(*index);
  const std::string range =
      table.empty()
          ? "it lists no device"
          : "its devices are 0 to " + std::to_string(table.size() - 1);
  return failure{quoted(arg) + ": /etc/usbinput has no device " +
                 std::string(arg) + " (" + range + ")"};
}

template <typename Match>
result<std::size_t> choose_matching(std::span<const usbinput_entry> table,
                                    std::string_view arg, std::string_view what,
                                    Match match) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (match(table[i]))
      found.push_back(i);
  }
  // Exactly one match is the answer; none and several are both failures, and the latter lists each
  // match so the user can give its index instead.
  if (found.size() == 1)
    return found.front();
  if (found.empty())
    return failure{quoted(arg) + ": no device of /etc/usbinput has " +
                   std::string(what)};
  std::string names;
  for (const std::size_t i : found)
    names += (names.empty() ? "" : ", ") + describe_entry(table[i], i);
  return failure{quoted(arg) + ": " + std::to_string(found.size()) +
                 " devices of /etc/usbinput have " + std::string(what) + " (" +
                 names + "); give its index"};
}

std::string_view port_path_of(std::string_view path) {
  return path.substr(0, static_cast<std::size_t>(find_port_end(path)));
}

}  // namespace

result<std::size_t> choose_device(std::span<const usbinput_entry> table,
                                  std::string_view arg) {
  // Plain digits are always taken as an index, before any node or path form is tried.
  if (is_plain_digits(arg))
    return choose_by_index(table, arg);
  for (const std::string_view prefix : {k_event_node, k_mouse_node}) {
    if (!arg.starts_with(prefix))
      continue;
    const std::optional<int> number =
        read_plain_number(arg.substr(prefix.size()));
    // A mouse node matches only entries of type k_type_mse, so a keyboard's mouse number 0 never
    // counts, while an event node matches an entry of any type; a suffix that is not plain digits,
    // as in event3x, matches nothing.
    const bool mouse_node = prefix == k_mouse_node;
    return choose_matching(table, arg, "that node", [&](const auto& entry) {
      if (!number)
        return false;
      if (mouse_node)
        return entry.type == k_type_mse && entry.mouse == *number;
      return entry.event == *number;
    });
  }
  // The whole path is tried before the port path, so an exact interface path wins even when its
  // port holds other interfaces.
  result<std::size_t> whole = choose_matching(
      table, arg, "that USB path",
      [&](const auto& entry) { return path_text(entry.path) == arg; });
  if (whole)
    return whole;
  // A port path names every interface of one USB device; it is enough when
  // only one of them is in the table.
  return choose_matching(table, arg, "that USB path", [&](const auto& entry) {
    return port_path_of(path_text(entry.path)) == arg;
  });
}

result<int> choose_station(std::string_view arg, int station_count) {
  const std::string name = "STATION \"" + std::string(arg) + "\"";
  // The digits test, not the parse, decides "not a station number": "99999999999" is all digits
  // but too long to read, so it gets the range message, while "-1" and " 1" are refused as
  // non-numbers.
  const std::optional<int> station = read_plain_number(arg);
  if (!is_plain_digits(arg))
    return failure{name + " is not a station number"};
  if (station && *station < station_count)
    return *station;
  // A count of zero or less gets its own message, since 0 to count - 1 would be an empty range.
  if (station_count <= 0)
    return failure{name + ": /etc/X11/stations gives no station"};
  return failure{name + ": /etc/X11/stations gives " +
                 std::to_string(station_count) + " stations (0 to " +
                 std::to_string(station_count - 1) + ")"};
}

}  // namespace station::ctl
