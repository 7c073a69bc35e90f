// The lookups udev asks for, each under the readers' lock.
#include "udev_lookup.h"

#include "stationutils.h"

namespace station {

// A lock that cannot be had in time is no reason to leave a device without
// its station: the tables are replaced whole, so the answer is still one
// that a state of them gave.
int lookup_devpath_station(std::string_view devpath) {
  const state_lock lock = take_state_lock_read_only(k_reader_wait_ms);
  return get_screenNum_from_Devpath(devpath);
}

hub_answer answer_devpath_station_locked(std::string_view devpath) {
  const state_lock lock = take_state_lock_read_only(k_reader_wait_ms);
  return answer_devpath_station(devpath);
}

std::optional<int> lookup_seat_station(std::string_view devpath) {
  const state_lock lock = take_state_lock_read_only(k_reader_wait_ms);
  return find_seat_station(devpath);
}

}  // namespace station
