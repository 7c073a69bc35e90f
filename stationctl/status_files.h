// What status and check read besides the tables: the links, the status
// line and the devices the kernel lists now; and everything status shows,
// read together.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "layout_files.h"
#include "result.h"
#include "stationutils.h"
#include "status.h"

namespace station::ctl {

// The links status reads for a station count that exist: name -> target.
std::map<std::string, std::string> read_links(int station_count);
// The counts of /etc/X11/Xinput/configstat; nothing when unreadable (named
// on `err` when refused).
std::optional<configstat_counts> read_configstat(std::ostream& err);
// The devices the kernel lists now, classified as a run of stationinput
// classifies them; nothing when the listing cannot be read. Refused
// devices are named on `err`. What the kernel calls each device goes to
// `identities` when given.
std::optional<std::vector<usbinput_entry>> discover_now(
    std::ostream& err, kernel_identities* identities = nullptr);

// What status shows from the files.
struct status_files {
  layout_tables tables;
  std::map<std::string, std::string> links;  // name -> target, those that exist
  std::optional<configstat_counts> configstat;
  seat_export seats = seat_export::off;
  // The card at each place of a graphics device sysfs lists now.
  std::map<std::string, std::string, std::less<>> cards;
};
// The tables, the links, the status line and whether the stations are
// seats, read together under the shared lock; or why a needed table cannot
// be read. A file that can be missing but is refused is named on `err`.
result<status_files> read_status_files(std::ostream& err);
// What status is built from these files; the kernel's listing is left out.
status_inputs status_inputs_of(status_files& files);

}  // namespace station::ctl
