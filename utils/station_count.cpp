// The station count: the number /etc/X11/stations begins with, which every
// program reads the same way, and the counts a station table can hold.
#include "stationutils.h"

namespace station {

std::optional<int> parse_station_count(std::string_view text) {
  const std::optional<scanned_int> count = scan_int(text);
  if (!count)
    return std::nullopt;
  return count->value;
}

std::optional<std::string> station_count_refusal(int count) {
  if (count >= 1 && count <= k_max_stations)
    return std::nullopt;
  return std::string(k_stations_path) + " gives " + std::to_string(count) +
         " stations; 1 to " + std::to_string(k_max_stations) +
         " are supported";
}

}  // namespace station
