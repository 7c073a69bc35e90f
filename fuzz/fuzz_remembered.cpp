// /var/lib/stationinput/remembered: one line and a whole file. A list
// written and read back is the same list.
#include <cstdlib>
#include <cstring>

#include "stationutils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)station::parse_remembered_line(text.substr(0, text.find('\n')));
  const station::remembered_list list = station::parse_remembered(text);
  const station::remembered_list again =
      station::parse_remembered(station::format_remembered(list));
  if (list.size() != again.size())
    std::abort();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].type != again[i].type || list[i].screen != again[i].screen ||
        std::strcmp(list[i].path, again[i].path) != 0)
      std::abort();
  }
  return 0;
}
