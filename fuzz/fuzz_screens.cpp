// /etc/stationinput/screens, and the place of a device path udev gives: one
// line, a whole file, and the device path. A table written and read back is
// the same table; a place taken is one the file takes.
#include <cstdlib>

#include "stationutils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)station::parse_screen_line(text.substr(0, text.find('\n')));
  const station::screen_table table = station::parse_screens(text);
  if (station::parse_screens(station::format_screens(table.screens)).screens !=
      table.screens)
    std::abort();
  if (const std::optional<std::string> place = station::graphics_place(text)) {
    if (!station::is_screen_place(*place))
      std::abort();
    (void)station::find_screen(table.screens, *place);
  }
  return 0;
}
