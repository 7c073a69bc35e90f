// The hub table /etc/usbhub: one line per hub naming its station, its depth
// and the leading part of a USB location path that identifies it. The
// configurator and the device-path lookup read it; create_usbhub writes it.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "stationutils.h"
#include "table_rules.h"

namespace station {
namespace {

constexpr char usbhub_format[] =
    "%3.3d: Screen=%2.2d Level=%2.2d Len=%3.3d Path=%s\n";

// The widest int "%3.3d" or "%2.2d" can print: a sign and ten digits.
constexpr std::size_t k_int_text_max = 11;
static_assert(std::numeric_limits<int>::digits10 + 2 == k_int_text_max);
// The format's own text (its conversions included, which only overcounts),
// four numbers of any size and a whole path field.
constexpr std::size_t k_usbhub_line_size =
    sizeof(usbhub_format) + 4 * k_int_text_max + k_path_size;
static_assert(k_usbhub_line_size >= 128,
              "a line never needs less room than the historic 128 bytes");

constexpr char k_refused_line_message[] =
    "Error: Unable to read line in usbhub.";

// Reads a hub line item by item, the way the line's format
// "%d: Screen=%d Level=%d Len=%d Path=%s" asks for.
class line_reader {
 public:
  explicit line_reader(std::string_view text) : text_(text) {}

  std::optional<int> read_int() {
    const std::optional<scanned_int> number = scan_int(text_, pos_);
    if (!number)
      return std::nullopt;
    pos_ = number->end;
    return number->value;
  }

  // Any run of white space, also none, then exactly `literal`.
  bool read_label(std::string_view literal) {
    skip_space();
    if (text_.substr(pos_, literal.size()) != literal)
      return false;
    pos_ += literal.size();
    return true;
  }

  bool read_char(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c)
      return false;
    ++pos_;
    return true;
  }

  // White space, then one word of other characters; nothing when the line
  // ends first.
  std::optional<std::string_view> read_word() {
    skip_space();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]))
      ++pos_;
    if (pos_ == start)
      return std::nullopt;
    return text_.substr(start, pos_ - start);
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
      ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Intended: the line number is required but not kept; the list order, not
// the number, says where a hub stands.
std::optional<usbhub_entry> parse_usbhub_line(std::string_view line) {
  line_reader reader(text_before_nul(line));
  usbhub_entry hub;
  if (!reader.read_int() || !reader.read_char(':'))
    return std::nullopt;
  const std::optional<int> screen =
      reader.read_label("Screen=") ? reader.read_int() : std::nullopt;
  const std::optional<int> level =
      screen && reader.read_label("Level=") ? reader.read_int() : std::nullopt;
  const std::optional<int> len =
      level && reader.read_label("Len=") ? reader.read_int() : std::nullopt;
  if (!len || *len < 0 || *len > static_cast<int>(k_path_max))
    return std::nullopt;
  if (!reader.read_label("Path="))
    return std::nullopt;
  // A hub of length 0 keeps no path character, so it needs no path word:
  // that is how such a hub is written back.
  const std::optional<std::string_view> token =
      *len == 0 ? reader.read_word().value_or(std::string_view())
                : reader.read_word();
  if (!token)
    return std::nullopt;
  hub.screen = *screen;
  hub.level = *level;
  hub.len = *len;
  store_path(hub.path, token->substr(0, static_cast<std::size_t>(*len)));
  return hub;
}

std::string format_usbhub(const usbhub_list& list) {
  std::string text;
  int number = 1;
  for (const usbhub_entry& hub : list) {
    char line[k_usbhub_line_size];
    const std::string path(path_text(hub.path));
    const int size =
        std::snprintf(line, sizeof line, usbhub_format, number, hub.screen,
                      hub.level, hub.len, path.c_str());
    if (size > 0)
      text.append(line,
                  std::min(static_cast<std::size_t>(size), sizeof line - 1));
    ++number;
  }
  return text;
}

int parse_usbhub(std::string_view text, usbhub_list& list) {
  int refused = 0;
  while (!text.empty()) {
    const std::string_view line = take_line(text);
    if (const std::optional<usbhub_entry> hub = parse_usbhub_line(line))
      list.push_front(*hub);
    else
      ++refused;
  }
  return refused;
}

int load_from_usbhub(usbhub_list& list) {
  const std::optional<std::string> text = read_whole_file(k_usbhub_path);
  if (!text)
    return -1;
  // Every refused line gets the same message; they run together on one
  // line of standard error.
  for (int refused = parse_usbhub(*text, list); refused > 0; --refused)
    std::fputs(k_refused_line_message, stderr);
  return 0;
}

int create_usbhub(const usbhub_list& list) {
  return replace_table_file(k_usbhub_path, format_usbhub(list)) ? 0 : -1;
}

void free_usbhub(usbhub_list& list) {
  list.clear();
}

void sync_usbhub(usbhub_list& list, std::span<const usbinput_entry> table) {
  list.remove_if([table](const usbhub_entry& hub) {
    for (const usbinput_entry& device : table) {
      if (device.type == k_type_kbd && is_confirmed(device) &&
          device.screen == hub.screen)
        return false;
    }
    return true;
  });
}

}  // namespace station
