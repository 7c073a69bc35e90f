// /etc/usbhub: one line and a whole file. A list written and read back is the
// same list in reverse order.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stationutils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)station::parse_usbhub_line(text.substr(0, text.find('\n')));
  station::usbhub_list list, again;
  station::parse_usbhub(text, list);
  if (station::parse_usbhub(station::format_usbhub(list), again) != 0)
    std::abort();
  if (list.size() != again.size())
    std::abort();
  auto back = again.rbegin();
  for (const station::usbhub_entry& hub : list) {
    if (hub.screen != back->screen || hub.level != back->level ||
        hub.len != back->len || std::strcmp(hub.path, back->path) != 0)
      std::abort();
    ++back;
  }
  return 0;
}
