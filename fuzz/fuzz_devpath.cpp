// A kernel device path from a hot-plug rule: any bytes, any length.
#include <cstdlib>

#include "stationutils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const station::devpath_conversion result = station::convert_devpath(text);
  if (result.port_path.has_value() == !result.error.empty())
    std::abort();
  if (result.port_path && result.port_path->rfind("usb-", 0) != 0)
    std::abort();
  return 0;
}
