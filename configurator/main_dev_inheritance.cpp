// Lets the unconfirmed USB devices of one kind follow the keyboard of their
// station: the keyboard of their own USB device, or the only keyboard on
// their hub when no other device of the kind is there. The run itself does
// not use it.
#include "configurator.h"
#include "table_rules.h"

namespace station {
namespace {

// The device takes the keyboard's station and state. The device of its kind
// that held the station takes the device's old number and state, so it
// leaves the exchange as unconfirmed as the device came in.
void follow_keyboard(std::span<usbinput_entry> table, std::size_t self,
                     const usbinput_entry& kbd) {
  const std::int32_t station = kbd.screen;
  const std::uint8_t configured = kbd.configured;
  exchange_station_and_confirmation(table, self, station);
  table[self].configured = configured;
}

// The first keyboard of the device's own USB device (first k characters)
// that holds another station.
const usbinput_entry* find_own_keyboard(std::span<const usbinput_entry> table,
                                        const usbinput_entry& device, int k) {
  for (const usbinput_entry& kbd : table) {
    if (kbd.type == k_type_kbd && kbd.screen != device.screen &&
        paths_agree(kbd.path, device.path, k))
      return &kbd;
  }
  return nullptr;
}

bool has_kin_on_hub(std::span<const usbinput_entry> table,
                    const usbinput_entry& device, int n) {
  for (const usbinput_entry& other : table) {
    if (&other != &device && other.type == device.type &&
        paths_agree(other.path, device.path, n))
      return true;
  }
  return false;
}

// The keyboard on the device's hub when it is the only one there.
const usbinput_entry* find_sole_hub_keyboard(
    std::span<const usbinput_entry> table, const usbinput_entry& device,
    int n) {
  const usbinput_entry* found = nullptr;
  for (const usbinput_entry& kbd : table) {
    if (kbd.type != k_type_kbd || !paths_agree(kbd.path, device.path, n))
      continue;
    if (found != nullptr)
      return nullptr;
    found = &kbd;
  }
  return found;
}

void place_device(std::span<usbinput_entry> table, std::size_t self) {
  const usbinput_entry& device = table[self];
  const int k = find_port_end(path_text(device.path));
  if (device.type == k_type_mse) {
    if (const usbinput_entry* kbd = find_own_keyboard(table, device, k)) {
      follow_keyboard(table, self, *kbd);
      return;
    }
  }
  // Where the device's own port number is one digit, the first k - 1
  // characters name the hub it is plugged into.
  if (has_kin_on_hub(table, device, k - 1))
    return;
  const usbinput_entry* kbd = find_sole_hub_keyboard(table, device, k - 1);
  if (kbd == nullptr || kbd->screen == device.screen)
    return;
  follow_keyboard(table, self, *kbd);
}

}  // namespace

void inherit_screenNum_from_main_dev(configurator_state& state,
                                     std::uint8_t type) {
  const std::span<usbinput_entry> table = state.devices();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const usbinput_entry& device = table[i];
    if (device.type == type && !is_confirmed(device) && device.path[0] == 'u')
      place_device(table, i);
  }
  // Every device of the kind takes the state of the keyboard holding its
  // number; where several do, the last one decides.
  for (usbinput_entry& device : table) {
    if (device.type != type)
      continue;
    for (const usbinput_entry& kbd : table) {
      if (&kbd != &device && kbd.type == k_type_kbd &&
          kbd.screen == device.screen)
        device.configured = kbd.configured;
    }
  }
}

}  // namespace station
