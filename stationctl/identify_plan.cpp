// What identify asks for and watches: the kinds by name, the sentences that
// ask and answer, which devices are watched and which a station lacks.
#include <string>

#include "identify.h"
#include "status.h"

namespace station::ctl {
namespace {

// What identify says about one kind.
struct kind_texts {
  int type;
  const char* noun;
  const char* prompt;  // followed by " of station N"
  const char* heard;   // followed by " on NODE"
  const char* missed;  // followed by " within N s"
};

// One row per kind, with the any-kind row last: texts_of falls back to the last row for a type
// that no row names.
constexpr kind_texts k_texts[] = {
    {k_type_kbd, "keyboard", "Press a key on the keyboard", "key pressed",
     "no key was pressed"},
    {k_type_mse, "mouse", "Move the mouse or press one of its buttons",
     "mouse used", "no mouse was moved or clicked"},
    {k_type_tch, "touch screen", "Touch the screen", "screen touched",
     "no screen was touched"},
    {k_type_bar, "barcode reader", "Scan any code with the barcode reader",
     "code scanned", "no code was scanned"},
    {k_type_mag, "card reader", "Swipe any card through the card reader",
     "card swiped", "no card was swiped"},
    {k_any_kind, "device",
     "Use the device (press a key, move the mouse, touch the screen, scan a "
     "code or swipe a card)",
     "input", "no device was used"},
};

// This is a linear search by type, so an unknown type still gets sentences, those of the generic
// device.
const kind_texts& texts_of(int type) {
  for (const kind_texts& texts : k_texts) {
    if (texts.type == type)
      return texts;
  }
  return k_texts[std::size(k_texts) - 1];
}

}  // namespace

// "any" is checked first, and any other name goes through the link kind names, so --kind takes
// those names and "any".
std::optional<int> parse_identify_kind(std::string_view name) {
  if (name == "any")
    return k_any_kind;
  return input_link_type(name);
}

// The names follow the order of k_shown_types, with "any" appended last.
std::vector<std::string> identify_kind_names() {
  std::vector<std::string> names;
  for (const int type : k_shown_types)
    names.emplace_back(input_link_kind(type));
  names.emplace_back("any");
  return names;
}

std::string identify_prompt(int type, int station) {
  return std::string(texts_of(type).prompt) + " of station " +
         std::to_string(station);
}

std::string identify_heard(int type, std::string_view node) {
  return std::string(texts_of(type).heard) + " on " + std::string(node);
}

std::string identify_timed_out(int type, int timeout_seconds) {
  return std::string(texts_of(type).missed) + " within " +
         std::to_string(timeout_seconds) + " s";
}

std::string_view kind_noun(int type) {
  return texts_of(type).noun;
}

// The node is built from the event number alone, so event 3 gives /dev/input/event3.
std::string event_node(const usbinput_entry& entry) {
  return "/dev/input/event" + std::to_string(entry.event);
}

std::vector<std::size_t> devices_of_kind(std::span<const usbinput_entry> table,
                                         int type) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // With k_any_kind, an entry is taken only when its type has a link kind name; entries of any
    // other type are left out.
    const bool station_kind = !input_link_kind(table[i].type).empty();
    if (table[i].type == type || (type == k_any_kind && station_kind))
      found.push_back(i);
  }
  return found;
}

bool is_confirmed_elsewhere(const usbinput_entry& entry, int station) {
  return is_confirmed(entry) && entry.screen != station;
}

// This starts from devices_of_kind and drops the devices confirmed on another station, so
// unconfirmed devices and those confirmed on this station stay; identify compares this count with
// devices_of_kind's to tell whether any were passed over.
std::vector<std::size_t> devices_to_watch(std::span<const usbinput_entry> table,
                                          int type, int station) {
  std::vector<std::size_t> found = devices_of_kind(table, type);
  std::erase_if(found, [&](std::size_t i) {
    return is_confirmed_elsewhere(table[i], station);
  });
  return found;
}

std::optional<std::size_t> find_same_device(
    std::span<const usbinput_entry> table, const usbinput_entry& seen) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Beyond is_same_device, the event number must match too, so an entry whose node number
    // differs from the one heard is not taken for the device that sent the input.
    if (is_same_device(table[i], seen) && table[i].event == seen.event)
      return i;
  }
  return std::nullopt;
}

}  // namespace station::ctl
