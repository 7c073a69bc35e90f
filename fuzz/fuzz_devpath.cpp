// A kernel device path from a hot-plug rule: any bytes, any length. Read as
// the station lookup converts it, and as the seat lookup tells its kind and
// decides its seat against a small fixed table.
#include <cstdlib>

#include "stationutils.h"

namespace {

// A confirmed keyboard and a mouse on the hub of station 0.
const station::seat_tables& sample_tables() {
  static const station::seat_tables tables = [] {
    station::usbinput_entry keyboard, mouse;
    keyboard.type = station::k_type_kbd;
    keyboard.configured = 1;
    keyboard.event = 2;
    keyboard.level = 2;
    station::store_path(keyboard.path, "usb-0000:00:1d.0-1.1/input0");
    mouse.type = station::k_type_mse;
    mouse.screen = 1;
    mouse.level = 2;
    station::store_path(mouse.path, "usb-0000:00:1d.0-1.2/input0");
    station::usbhub_entry hub;
    hub.level = 1;
    hub.len = 19;
    station::store_path(hub.path, "usb-0000:00:1d.0-1.");
    const station::usbinput_entry table[] = {keyboard, mouse};
    return station::make_seat_tables(table, {hub});
  }();
  return tables;
}

void check_seat(std::string_view text) {
  const station::seat_device device = station::classify_seat_device(text);
  const bool input = device.kind == station::seat_device_kind::input;
  if (input != !device.input_devpath.empty())
    std::abort();
  if (input && device.devpath.rfind(device.input_devpath, 0) != 0)
    std::abort();
  if (device.node.find('/') != std::string::npos)
    std::abort();
  const station::input_device_facts facts{"usb-0000:00:1d.0-1.2/input0",
                                          {"event2", "mouse0"}};
  const std::optional<int> seat =
      station::decide_seat_station(device, facts, sample_tables());
  if (seat && (*seat < 0 || device.kind == station::seat_device_kind::other))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const station::devpath_conversion result = station::convert_devpath(text);
  if (result.port_path.has_value() == !result.error.empty())
    std::abort();
  if (result.port_path && result.port_path->rfind("usb-", 0) != 0)
    std::abort();
  check_seat(text);
  return 0;
}
