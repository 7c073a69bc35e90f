// /etc/usbinput: one line and a whole file. A table read back from its own
// text gives the same entries whenever every number fits its column, and
// each line is written exactly as the C library's printf writes the file's
// format.
#include <cstdio>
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

// The file's line format as printf reads it.
bool printf_agrees(const usbinput_entry& e, int index) {
  char line[512];
  const int n = std::snprintf(
      line, sizeof line,
      "D%d%2.2d(%s): Bus=%2.2d Dev#=%3.3d Srn#=%2.2d Prot=%2.2d Mouse=%2.2d "
      "Lev=%2.2d Path=%s\n",
      e.configured, index, std::string(station::type_label(e.type)).c_str(),
      e.bus, e.event, e.screen, e.type, e.mouse, e.level,
      std::string(station::path_text(e.path)).c_str());
  return n > 0 && station::format_usbinput_line(e, index) ==
                      std::string_view(line, static_cast<std::size_t>(n));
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
    if ((fits_columns(table[i]) && !same(table[i], again[i])) ||
        !printf_agrees(table[i], i))
      std::abort();
  return 0;
}
