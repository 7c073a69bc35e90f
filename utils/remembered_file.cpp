// Two state files of one line form, "KIND STATION PATH" ("kbd 2
// usb-0000:00:1d.0-1.1/input0"), the oldest first: the memory of confirmed
// devices that are absent for now, /var/lib/stationinput/remembered, and the
// devices that joined their station by its hub,
// /var/lib/stationinput/joined. stationinput reads and rewrites both;
// stationctl shows the memory, and ends the entries of what it reassigns.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "stationutils.h"
#include "table_rules.h"

namespace station {
namespace {

// Written above the entries whenever the list is not empty. parse_remembered_line refuses it like
// any other line not of the entry form, since "#" is no kind label.
constexpr char k_remembered_header[] =
    "# Confirmed input devices absent for now: kind, station, USB path.\n";
constexpr char k_joined_header[] =
    "# Input devices that joined their station by its hub: kind, station, "
    "USB path.\n";
// Kind label, station and path, one space apart. This is exactly the split parse_remembered_line
// makes, so a formatted entry reads back unchanged.
constexpr char k_line_format[] = "%s %d %s\n";
// A station number of more digits than this is refused, not saturated.
constexpr std::size_t k_max_station_digits = 9;

std::optional<int> type_of_label(std::string_view label) {
  for (int type = k_type_kbd; type <= k_type_tch; ++type) {
    if (type_label(type) == label)
      return type;
  }
  return std::nullopt;
}

// Digits only: a sign, a blank or any other character refuses the field. With at most nine digits
// the value stays below 1000000000, so value * 10 cannot overflow an int; "999999999" gives
// 999999999.
std::optional<int> parse_station(std::string_view digits) {
  if (digits.empty() || digits.size() > k_max_station_digits)
    return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (!is_digit(c))
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Splits at the first two spaces only, so "mag 007 a b" gives kind mag, station 7 and path "a b".
// A doubled space leaves an empty station field. A line with fewer than two spaces, such as "kbd
// 1", is refused.
std::optional<remembered_entry> parse_remembered_line(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos)
    return std::nullopt;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos)
    return std::nullopt;
  const std::optional<int> type = type_of_label(line.substr(0, first));
  const std::optional<int> station =
      parse_station(line.substr(first + 1, second - first - 1));
  const std::string_view path = line.substr(second + 1);
  // The path must be non-empty, at most k_path_max characters, and hold no NUL, which would cut it
  // short when format_lines prints it with %s.
  if (!type || !station || path.empty() || path.size() > k_path_max ||
      path.find('\0') != std::string_view::npos)
    return std::nullopt;
  remembered_entry entry;
  entry.type = *type;
  entry.screen = *station;
  store_path(entry.path, path);
  return entry;
}

namespace {

// Unreadable lines are skipped without notice. When more than `most` entries remain, the oldest go
// from the front: 70 entries with most 64 lose the first 6.
std::vector<remembered_entry> parse_lines(std::string_view text,
                                          std::size_t most) {
  std::vector<remembered_entry> list;
  while (!text.empty()) {
    const std::string_view line = take_line(text);
    if (std::optional<remembered_entry> entry = parse_remembered_line(line))
      list.push_back(*entry);
  }
  if (list.size() > most)
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(most));
  return list;
}

// An empty list gives empty text, which update_state_file takes as "remove the file". A line that
// would not fit the buffer is left out whole rather than cut.
std::string format_lines(const std::vector<remembered_entry>& list,
                         const char* header) {
  if (list.empty())
    return {};
  std::string text = header;
  for (const remembered_entry& entry : list) {
    char line[16 + k_path_size];
    const int n = std::snprintf(line, sizeof line, k_line_format,
                                std::string(type_label(entry.type)).c_str(),
                                entry.screen, entry.path);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line)
      text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

// A refusal is reported before giving up. Any status other than ok yields nullopt, so the caller
// gets the same answer for a missing file and a refused one.
std::optional<std::string> read_state_text(const char* path) {
  file_text file = read_bounded_file(path, k_read_bound, link_rule::refuse);
  if (file.status == read_status::refused)
    report_refused(path, file);
  if (file.status != read_status::ok)
    return std::nullopt;
  return std::move(file.text);
}

// old_text is what the caller last read, or nullopt when no file was readable. Empty text removes
// the file, and a file already gone counts as success. Text equal to old_text is not written
// again. Anything else replaces the file. Every failure goes through bomb and returns -1.
int update_state_file(const char* path,
                      const std::optional<std::string>& old_text,
                      const std::string& text) {
  if (text.empty()) {
    // With no old text nothing is known on disk, so no unlink is tried.
    if (!old_text || ::unlink(path) == 0 || errno == ENOENT)
      return 0;
  } else if (old_text && *old_text == text) {
    return 0;
  } else if (replace_file(path, text, file_kind::state) == replace_status::ok) {
    return 0;
  }
  bomb(k_utils_tag, k_start_log_path, std::string("Unable to write ") + path);
  return -1;
}

}  // namespace

remembered_list parse_remembered(std::string_view text) {
  return parse_lines(text, k_max_remembered);
}

std::string format_remembered(const remembered_list& list) {
  return format_lines(list, k_remembered_header);
}

file_text read_remembered_file() {
  return read_bounded_file(k_remembered_path, k_read_bound, link_rule::refuse);
}

std::optional<std::string> read_remembered_text() {
  return read_state_text(k_remembered_path);
}

// Passing back the text from read_remembered_text lets an unchanged list cost no write.
int update_remembered_file(const std::optional<std::string>& old_text,
                           const remembered_list& list) {
  return update_state_file(k_remembered_path, old_text,
                           format_remembered(list));
}

joined_list parse_joined(std::string_view text) {
  return parse_lines(text, k_max_joined);
}

std::string format_joined(const joined_list& list) {
  return format_lines(list, k_joined_header);
}

std::optional<std::string> read_joined_text() {
  return read_state_text(k_joined_path);
}

int update_joined_file(const std::optional<std::string>& old_text,
                       const joined_list& list) {
  return update_state_file(k_joined_path, old_text, format_joined(list));
}

bool is_joined(const joined_list& list, const usbinput_entry& device) {
  return std::any_of(list.begin(), list.end(), [&](const remembered_entry& e) {
    return is_same_device(e, device);
  });
}

// Removes every entry of this kind at exactly this path, whatever its station; true when at least
// one went.
bool end_joined(joined_list& list, int type, std::string_view path) {
  return std::erase_if(list, [&](const remembered_entry& e) {
           return e.type == type && path_text(e.path) == path;
         }) > 0;
}

// True only when something was removed, so a second call with the same kind and screen returns
// false.
bool forget_remembered(remembered_list& list, int type, int screen) {
  const auto size = list.size();
  std::erase_if(list, [&](const remembered_entry& entry) {
    return holds_station(entry, type, screen);
  });
  return list.size() != size;
}

// Stations 0 to station_count - 1 stay, and every other entry, negative ones included, moves to
// the result. Both lists keep file order, because erase_if visits the entries front to back.
remembered_list forget_remembered_past(remembered_list& list,
                                       int station_count) {
  remembered_list gone;
  std::erase_if(list, [&](const remembered_entry& entry) {
    if (entry.screen >= 0 && entry.screen < station_count)
      return false;
    gone.push_back(entry);
    return true;
  });
  return gone;
}

}  // namespace station
