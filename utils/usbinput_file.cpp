// The device table file /etc/usbinput: one fixed-column line per device,
// written at the end of every run and read back at the start of the next so
// that station numbers carry over. The station lookup reads it too.
#include <algorithm>
#include <string>

#include "stationutils.h"

namespace station {
namespace {

// Stored in /etc/usbinput, one line per entry, in the form
//   "D%d%2.2d(%s): Bus=%2.2d Dev#=%3.3d Srn#=%2.2d Prot=%2.2d Mouse=%2.2d "
//   "Lev=%2.2d Path=%s\n"
// (confirmation, index, label, bus, event, station, type, mouse, level,
// path); the reader takes the numbers from fixed columns.

// A line whose numbers fit their columns and whose path is of a common
// length: enough to hold a whole table without growing the text.
constexpr std::size_t k_typical_line_size = 100;

// The reader's fixed columns: where each number stands in a line whose
// numbers all fit their widths.
struct column {
  std::size_t pos, width;
};
constexpr column k_configured_col{1, 1};
constexpr column k_bus_col{15, 2};
constexpr column k_event_col{23, 3};
constexpr column k_screen_col{32, 2};
constexpr column k_type_col{40, 2};
constexpr column k_mouse_col{49, 2};
constexpr column k_level_col{56, 2};
constexpr std::size_t k_path_col = 64;

// A column read as a number: blanks and a sign accepted, conversion stops at
// the first non-digit, and a column without digits reads 0.
int read_column(std::string_view line, column col) {
  const std::optional<scanned_int> n =
      scan_int(line.substr(col.pos, col.width));
  return n ? n->value : 0;
}

}  // namespace

std::string_view type_label(int type) {
  switch (type) {
    case k_type_kbd:
      return "kbd";
    case k_type_mse:
      return "mse";
    case k_type_bar:
      return "bar";
    case k_type_mag:
      return "mag";
    case k_type_tch:
      return "tch";
    default:
      return "???";
  }
}

// The line of config_format, written out by hand: a table is formatted on
// every run (and again by the comparisons of the seats and of plan), and
// snprintf's interpretation of the format was the costliest step of a run's
// own work. append_number gives what "%P.Pd" gives: a minus sign, then at
// least P digits with leading zeros; the field widths of the format never
// exceed their precisions, so they add nothing.
void append_number(std::string& out, int value, int precision) {
  char digits[10];
  int n = 0;
  // Through unsigned, so that INT_MIN has a magnitude.
  unsigned magnitude = static_cast<unsigned>(value);
  if (value < 0) {
    out += '-';
    magnitude = 0U - magnitude;
  }
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < precision)
    out.append(static_cast<std::size_t>(precision - n), '0');
  while (n > 0)
    out += digits[--n];
}

void append_usbinput_line(std::string& out, const usbinput_entry& entry,
                          int index) {
  out += 'D';
  append_number(out, entry.configured, 1);
  append_number(out, index, 2);
  out += '(';
  out += type_label(entry.type);
  out += "): Bus=";
  append_number(out, entry.bus, 2);
  out += " Dev#=";
  append_number(out, entry.event, 3);
  out += " Srn#=";
  append_number(out, entry.screen, 2);
  out += " Prot=";
  append_number(out, entry.type, 2);
  out += " Mouse=";
  append_number(out, entry.mouse, 2);
  out += " Lev=";
  append_number(out, entry.level, 2);
  out += " Path=";
  out += path_text(entry.path);
  out += '\n';
}

std::string format_usbinput_line(const usbinput_entry& entry, int index) {
  std::string line;
  append_usbinput_line(line, entry, index);
  return line;
}

std::string format_usbinput(std::span<const usbinput_entry> table) {
  std::string text;
  text.reserve(table.size() * k_typical_line_size);
  for (std::size_t i = 0; i < table.size(); ++i)
    append_usbinput_line(text, table[i], static_cast<int>(i));
  return text;
}

// Intended: the "D", the index, the label and the field names are not
// checked; only the numbers' columns and the path are read.
std::optional<usbinput_entry> parse_usbinput_line(std::string_view line) {
  if (line.size() < k_path_col)
    return std::nullopt;
  usbinput_entry entry;
  entry.configured =
      static_cast<std::uint8_t>(read_column(line, k_configured_col));
  entry.bus = read_column(line, k_bus_col);
  entry.event = read_column(line, k_event_col);
  entry.screen = read_column(line, k_screen_col);
  entry.type = read_column(line, k_type_col);
  entry.mouse = read_column(line, k_mouse_col);
  entry.level = read_column(line, k_level_col);
  store_path(entry.path, line.substr(k_path_col));
  return entry;
}

// Intended: a line too short for the path column takes no entry, so the
// lines after it move up; the table keeps at most 64 entries and the rest of
// the file is ignored.
int parse_usbinput(std::string_view text, device_table& table) {
  int count = 0;
  while (!text.empty() && count < k_max_devices) {
    const std::string_view line = take_line(text);
    if (const std::optional<usbinput_entry> entry = parse_usbinput_line(line))
      table[static_cast<std::size_t>(count++)] = *entry;
  }
  return count;
}

int create_usbinput(std::span<const usbinput_entry> table, bool log) {
  return write_usbinput(format_usbinput(table), log);
}

int write_usbinput(std::string_view text, bool log) {
  if (!replace_table_file(k_usbinput_path, text))
    return -1;  // the failure is already in the start-up log
  if (log) {
    bomb_with_text(k_utils_tag, k_usbinput_log_path,
                   std::string("Create ") + k_usbinput_path,
                   std::string(text) + "\n");
  }
  return 0;
}

int load_from_usbinput(device_table& table) {
  const std::optional<std::string> text = read_whole_file(k_usbinput_path);
  if (!text)
    return -1;
  return parse_usbinput(*text, table);
}

void update_device_num(std::span<const usbinput_entry> table, int& kbd,
                       int& mse, int& bar, int& mag, int& tch) {
  for (const usbinput_entry& entry : table) {
    switch (entry.type) {
      case k_type_kbd:
        ++kbd;
        break;
      case k_type_mse:
        ++mse;
        break;
      case k_type_bar:
        ++bar;
        break;
      case k_type_mag:
        ++mag;
        break;
      case k_type_tch:
        ++tch;
        break;
      default:
        break;
    }
  }
}

}  // namespace station
