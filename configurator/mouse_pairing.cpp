// Mouse pairing after discovery: a mouse serves the station of a keyboard
// of its own USB device, exchanging station numbers with the mouse that held
// that station.
#include "configurator.h"
#include "table_rules.h"

namespace station {
namespace {

// The first keyboard of the mouse's own USB device that holds another
// station: the paths agree up to and including the keyboard path's first
// "/" (the whole path and its end when it has none).
const usbinput_entry* find_own_keyboard(std::span<const usbinput_entry> table,
                                        const usbinput_entry& mouse) {
  for (const usbinput_entry& kbd : table) {
    if (kbd.type != k_type_kbd || kbd.screen == mouse.screen)
      continue;
    const std::string_view kbd_path = path_text(kbd.path);
    const std::size_t slash = kbd_path.find('/');
    const std::size_t p =
        slash == std::string_view::npos ? kbd_path.size() : slash;
    if (paths_agree(mouse.path, kbd.path, static_cast<int>(p + 1)))
      return &kbd;
  }
  return nullptr;
}

}  // namespace

void pair_mice(configurator_state& state) {
  const std::span<usbinput_entry> table = state.devices();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].type != k_type_mse)
      continue;
    const usbinput_entry* kbd = find_own_keyboard(table, table[i]);
    if (kbd != nullptr)
      exchange_station(table, i, kbd->screen);
  }
}

}  // namespace station
