// The status file /etc/X11/Xinput/configstat: one line of six counts, the
// stations, keyboards and mice there are and how many of each are assigned.
// Written at the end of every run; read back only to count one more
// assigned station.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "prepared_file.h"
#include "stationutils.h"

namespace station {
namespace {

constexpr char configstat_format[] = "%2.2d:%2.2d %2.2d:%2.2d %2.2d:%2.2d";

// Six ints of up to 11 characters ("-2147483648"), five separators and the
// NUL: a line of any six counts is written whole, never cut.
constexpr std::size_t k_int_width = 11;
constexpr std::size_t k_line_size = 6 * k_int_width + 5 + 1;
static_assert(k_line_size >= sizeof configstat_format,
              "the buffer holds the format's own characters");

// Reads one number and, when `then` is given, the character that must follow
// it at once; blanks before a number are skipped as "%d" skips them.
std::optional<int> read_number(std::string_view line, std::size_t& pos,
                               char then = '\0') {
  const std::optional<scanned_int> n = scan_int(line, pos);
  if (!n)
    return std::nullopt;
  pos = n->end;
  if (then != '\0') {
    if (pos >= line.size() || line[pos] != then)
      return std::nullopt;
    ++pos;
  }
  return n->value;
}

// One more, except at the int limit, where the count stays.
int one_more(int n) {
  return n == INT_MAX ? n : n + 1;
}

// Replaces the file with the line; false when it cannot be written.
bool write_configstat(const configstat_counts& counts) {
  return replace_file(k_configstat_path, format_configstat(counts)) ==
         replace_status::ok;
}

}  // namespace

std::string format_configstat(const configstat_counts& counts) {
  char line[k_line_size];
  const int n =
      std::snprintf(line, sizeof line, configstat_format, counts.total_station,
                    counts.assigned_station, counts.total_kbd,
                    counts.assigned_kbd, counts.total_mse, counts.assigned_mse);
  if (n < 0)
    return std::string();
  return std::string(line,
                     std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// Intended: a line that does not give all six numbers is refused, so no
// count that the file does not hold is ever written back.
std::optional<configstat_counts> parse_configstat(std::string_view line) {
  int values[6];
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    // A total is joined to its assigned count by ':' right after it.
    const std::optional<int> v =
        read_number(line, pos, i % 2 == 0 ? ':' : '\0');
    if (!v)
      return std::nullopt;
    values[i] = *v;
  }
  return configstat_counts{values[0], values[1], values[2],
                           values[3], values[4], values[5]};
}

int create_configstat(int total_station, int assigned_station, int total_kbd,
                      int assigned_kbd, int total_mse, int assigned_mse) {
  const configstat_counts counts{total_station, assigned_station, total_kbd,
                                 assigned_kbd,  total_mse,        assigned_mse};
  return write_configstat(counts) ? 0 : -1;
}

prepared_replacement prepare_configstat(const configstat_counts& counts) {
  return prepared_replacement(k_configstat_path, format_configstat(counts));
}

int update_configstat() {
  const std::optional<std::string> text = read_whole_file(k_configstat_path);
  if (!text)
    return -1;
  const std::string_view first_line =
      std::string_view(*text).substr(0, text->find('\n'));
  std::optional<configstat_counts> counts;
  if (!text->empty())
    counts = parse_configstat(first_line);
  if (!counts) {
    const std::string message =
        std::string("Error: Unable to read ") + k_configstat_path + "\n";
    std::fputs(message.c_str(), stderr);
    return -1;
  }
  counts->assigned_station = one_more(counts->assigned_station);
  counts->assigned_kbd = one_more(counts->assigned_kbd);
  counts->assigned_mse = one_more(counts->assigned_mse);
  return write_configstat(*counts) ? 0 : -1;
}

}  // namespace station
