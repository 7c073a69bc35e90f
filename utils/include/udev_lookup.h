// The two questions udev asks of every device it adds: its station and its
// seat. Each is answered from /etc/usbinput and /etc/usbhub under the
// writers' lock held shared, so that a run or an assignment in progress is
// seen whole or not at all. The lock file is only opened read-only: a
// lookup creates and changes nothing, and a machine where no writer has run
// yet is read as it stands.
#pragma once

#include <optional>
#include <string_view>

#include "stationutils.h"

namespace station {

// get_screenNum_from_Devpath under the readers' lock.
int lookup_devpath_station(std::string_view devpath);
// answer_devpath_station under the readers' lock: the same answer, printed
// by nobody.
hub_answer answer_devpath_station_locked(std::string_view devpath);

// find_seat_station under the readers' lock.
std::optional<int> lookup_seat_station(std::string_view devpath);

}  // namespace station
