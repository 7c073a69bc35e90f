// What kind of input device a kernel device block describes: the handler
// scan, the fixed vendor and location rules, and the two vendor tables
// (/opt/korvane/bin/USBINPUTTABLE overrides a type,
// /etc/korvane/input-blacklist drops one), both lines of "vendor product type"
// in hexadecimal.
#include <climits>

#include "configurator.h"

namespace station {
namespace {

// The kernel's "H: Handlers=" prefix, which is not examined.
constexpr std::size_t k_handler_prefix = 12;
constexpr int k_handler_slots = 10;
constexpr std::size_t k_max_digits = 63;

constexpr std::uint8_t k_handler_event = 65;
constexpr std::uint8_t k_handler_other = 66;

// Bit 1 of the kernel's event-type bitmap: the device sends key events.
constexpr int k_ev_key_bit = 0x2;

constexpr std::uint32_t k_touch_vendor_a = 0x04E7;
constexpr std::uint32_t k_touch_vendor_b = 0x0596;

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Kernels list these beside a device's own handlers (nearly every keyboard
// shows "sysrq kbd leds eventN"); read as handlers they would hide the
// keyboard and reset the event number, so they are passed over like blanks.
bool is_helper_handler(std::string_view name) {
  return name == "sysrq" || name == "leds" || name == "rfkill" ||
         name == "evbug";
}

// The decimal value of the digits anywhere in a handler name: the first 63
// are taken, the value saturates at the int limit.
std::int32_t number_in_name(std::string_view name) {
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (char c : name) {
    if (c < '0' || c > '9')
      continue;
    if (++digits > k_max_digits)
      break;
    if (value <= INT_MAX)
      value = value * 10 + (c - '0');
  }
  return value > INT_MAX ? INT_MAX : static_cast<std::int32_t>(value);
}

// The type the handler list gives a device at `interface`; `current` when
// the list says to leave it.
std::uint8_t type_from_handlers(const std::array<std::uint8_t, 11>& slots,
                                std::int32_t interface, std::uint8_t current) {
  const auto slot = [&slots](std::int64_t i) -> std::uint8_t {
    return i >= 0 && i < static_cast<std::int64_t>(slots.size()) ? slots[i] : 0;
  };
  const std::int64_t a = interface;
  if (a >= 1 && slot(a) == k_handler_event) {
    const std::uint8_t next = slot(a + 1);
    if (next != 0 && next != k_handler_other)
      return next;
    // Intended: a keyboard's second interface is not taken by its handlers.
    if (slot(a - 1) == k_type_kbd)
      return current;
    return slot(a - 1);
  }
  if (slot(a) == k_handler_event)
    return slot(a + 1);
  return slot(a);
}

bool is_touch_vendor(std::uint32_t vendor) {
  return vendor == k_touch_vendor_a || vendor == k_touch_vendor_b;
}

const inputtable_entry* find_vendor_entry(const inputtable_list& list,
                                          const input_device& dev,
                                          std::optional<std::int32_t> type) {
  for (const inputtable_entry& entry : list) {
    if (entry.vendor != dev.vendor || entry.product != dev.product)
      continue;
    if (type && entry.type != *type)
      continue;
    return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<scanned_hex> scan_hex(std::string_view text, std::size_t pos) {
  const bool negative = skip_space_and_sign(text, pos);
  bool lone_zero = false;
  if (pos + 1 < text.size() && text[pos] == '0' &&
      (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    pos += 2;
    lone_zero = true;
  }
  std::uint64_t value = 0;
  bool any = false;
  for (; pos < text.size() && hex_digit(text[pos]) >= 0; ++pos) {
    any = true;
    if (value <= UINT32_MAX)
      value = value * 16 + static_cast<std::uint64_t>(hex_digit(text[pos]));
  }
  if (!any && !lone_zero)
    return std::nullopt;
  if (value > UINT32_MAX)
    return scanned_hex{UINT32_MAX, pos};
  std::uint32_t result = static_cast<std::uint32_t>(value);
  if (negative)
    result = 0u - result;
  return scanned_hex{result, pos};
}

std::optional<inputtable_entry> parse_inputtable_line(std::string_view line) {
  if (!line.empty() && line[0] == '#')
    return std::nullopt;
  const std::optional<scanned_hex> vendor = scan_hex(line);
  if (!vendor)
    return std::nullopt;
  const std::optional<scanned_hex> product = scan_hex(line, vendor->end);
  if (!product)
    return std::nullopt;
  // A line without all three numbers is skipped: an entry with a guessed
  // type could only do harm.
  const std::optional<scanned_hex> type = scan_hex(line, product->end);
  if (!type)
    return std::nullopt;
  return inputtable_entry{vendor->value, product->value,
                          static_cast<std::int32_t>(type->value)};
}

void parse_inputtable(std::string_view text, inputtable_list& list) {
  while (!text.empty()) {
    if (std::optional<inputtable_entry> entry =
            parse_inputtable_line(take_line(text)))
      list.push_front(*entry);
  }
}

int load_inputtable(const char* path, inputtable_list& list) {
  const std::optional<std::string> text = read_whole_file(path);
  if (!text)
    return 1;
  parse_inputtable(*text, list);
  return 0;
}

handler_scan scan_handlers(std::string_view line, key_events keys) {
  handler_scan scan;
  int used = 0;
  std::size_t i = k_handler_prefix;
  while (i < line.size() && line[i] != '\n') {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    // A name ends at a space or at the line end; a tab inside it does not.
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\n')
      ++end;
    const std::string_view name = line.substr(i, end - i);
    i = end < line.size() && line[end] == ' ' ? end + 1 : end;
    // Names past the tenth take no slot and set no number.
    if (is_helper_handler(name) || used == k_handler_slots)
      continue;
    // A keyboard has keys: the PC speaker lists "kbd" for its bell alone.
    if (name[0] == 'k' && keys == key_events::absent)
      continue;
    switch (name[0]) {
      case 'k':
        scan.slots[used++] = k_type_kbd;
        break;
      case 'm':
        scan.slots[used++] = k_type_mse;
        scan.mouse = number_in_name(name);
        scan.nodes.push_back("mouse" + std::to_string(*scan.mouse));
        break;
      case 'e':
        scan.slots[used++] = k_handler_event;
        scan.event = number_in_name(name);
        scan.nodes.push_back("event" + std::to_string(*scan.event));
        break;
      default:
        scan.slots[used++] = k_handler_other;
        break;
    }
  }
  return scan;
}

key_events parse_key_events(std::string_view line) {
  constexpr std::string_view k_label = "EV=";
  if (!line.starts_with("B:"))
    return key_events::unlisted;
  std::size_t pos = 2;
  while (pos < line.size() && is_space(line[pos]))
    ++pos;
  if (line.substr(pos, k_label.size()) != k_label)
    return key_events::unlisted;
  // Only the last digit matters, so no value can overflow.
  int last = -1;
  for (pos += k_label.size(); pos < line.size(); ++pos) {
    if (is_space(line[pos]))
      continue;
    last = hex_digit(line[pos]);
    if (last < 0)
      return key_events::unlisted;
  }
  if (last < 0)
    return key_events::unlisted;
  return (last & k_ev_key_bit) != 0 ? key_events::present : key_events::absent;
}

// Intended: the override table and the touch-screen vendors still type a
// device without key events; only its handlers lose their keyboard.
void get_devtype(configurator_state& state, std::string_view line) {
  input_device& dev = state.input_dev;
  const handler_scan scan = scan_handlers(line, dev.keys);
  if (scan.mouse)
    dev.mouse = *scan.mouse;
  if (scan.event)
    dev.event = *scan.event;
  dev.type = type_from_handlers(scan.slots, dev.interface, dev.type);

  if (is_touch_vendor(dev.vendor))
    dev.type = k_type_tch;
  if (const inputtable_entry* entry =
          find_vendor_entry(state.usbtable_head, dev, std::nullopt))
    dev.type = static_cast<std::uint8_t>(entry->type);
  if (find_vendor_entry(state.blacklist_head, dev, dev.type))
    dev.type = k_handler_other;

  // Only devices on USB or on the legacy ports ("usb-", "isa") serve a
  // station; elsewhere only the touch-screen vendors are kept.
  if (dev.phys[0] != 'u' && dev.phys[0] != 'i')
    dev.type = is_touch_vendor(dev.vendor) ? k_type_tch : k_handler_other;
}

void free_inputtables(configurator_state& state) {
  state.usbtable_head.clear();
  state.blacklist_head.clear();
}

}  // namespace station
