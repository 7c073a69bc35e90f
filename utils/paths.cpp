// Small helpers on device location paths: the bounded store every path field
// goes through, and the comparisons the station lookups share.
#include <cstring>

#include "stationutils.h"

namespace station {

std::size_t store_path(char (&dst)[k_path_size], std::string_view text) {
  const std::size_t n = text.size() < k_path_max ? text.size() : k_path_max;
  if (n > 0)  // an empty view may carry no pointer at all
    std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
  return n;
}

std::string_view path_text(const char (&path)[k_path_size]) {
  return std::string_view(path, strnlen(path, k_path_size));
}

bool paths_agree(std::string_view a, std::string_view b, int n) {
  if (n <= 0)
    return true;
  const auto first = static_cast<std::size_t>(n);
  return text_before_nul(a).substr(0, first) ==
         text_before_nul(b).substr(0, first);
}

int find_port_end(std::string_view path) {
  // A '/' before index 10 lies inside the bus address and never ends the
  // port path.
  constexpr std::size_t k_search_start = 10;
  if (path.size() <= k_search_start)
    return static_cast<int>(path.size());
  const std::size_t slash = path.find('/', k_search_start);
  return static_cast<int>(slash == std::string_view::npos ? path.size()
                                                          : slash);
}

}  // namespace station
