// /etc/usbinput: one line and a whole file. A table read back from its own
// text gives the same entries whenever every number fits its column.
#include <cstdlib>
#include <cstring>

#include "stationutils.h"

namespace {

using station::usbinput_entry;

bool fits_columns(const usbinput_entry& e) {
  auto two = [](int v) { return v >= 0 && v <= 99; };
  return e.configured <= 9 && two(e.bus) && e.event >= 0 && e.event <= 999 &&
         two(e.screen) && two(e.type) && two(e.mouse) && two(e.level) &&
         std::strchr(e.path, '\n') == nullptr;
}

bool same(const usbinput_entry& a, const usbinput_entry& b) {
  return a.bus == b.bus && a.event == b.event && a.screen == b.screen &&
         a.type == b.type && a.mouse == b.mouse &&
         a.configured == b.configured && a.level == b.level &&
         std::strcmp(a.path, b.path) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)station::parse_usbinput_line(text.substr(0, text.find('\n')));
  static station::device_table table, again;
  const int count = station::parse_usbinput(text, table);
  if (count < 0 || count > station::k_max_devices)
    std::abort();
  const std::span<const usbinput_entry> read(table.data(),
                                             static_cast<std::size_t>(count));
  const std::string written = station::format_usbinput(read);
  if (station::parse_usbinput(written, again) != count)
    std::abort();
  for (int i = 0; i < count; ++i)
    if (fits_columns(table[i]) && !same(table[i], again[i]))
      std::abort();
  return 0;
}
