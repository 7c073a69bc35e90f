// Stations as seats of the login manager: `seats on|off|status`, the udev
// rule's `lookup --seat`, udev told again of the devices a change gave
// another seat, and what the login manager says of each station's seat.
#pragma once

#include <iosfwd>
#include <string_view>
#include <vector>

#include "cli.h"
#include "layout_files.h"
#include "stationutils.h"

namespace station::ctl {

// seats on: writes /etc/stationinput/seats (k_seats_dir made 0755 when
// missing, the file 0644) and tells udev of every device that has a
// station; seats off: removes it and tells them again. Only root; under the
// writers' lock. seats status: whether the stations are seats, and each
// station's seat. The exit status.
int run_seats(const cli_request& request, std::ostream& out, std::ostream& err);

// lookup --seat: prints STATION_SEAT=seatN and ends with 0, or prints
// nothing and ends with 1 when the device has no station.
int run_seat_lookup(const cli_request& request, std::ostream& out);

// After a change of the tables is written: while the stations are seats,
// udev hears again of every device whose seat the change moved. Says how
// many on `out`, and each device that could not be told on `err`; nothing
// at all when the stations are no seats.
void announce_changed_seats(const layout_tables& tables, std::ostream& out,
                            std::ostream& err);

// Says how many devices udev was told of again on `out`, and each one that
// could not be told on `err`.
void report_announcement(const seat_announcement& told, std::ostream& out,
                         std::ostream& err);

// Makes k_seats_dir when missing, mode 0755 whatever the umask; true when it
// was made here, or why it cannot be made (ending "nothing changed").
result<bool> make_seats_dir();

// What the login manager says of a station's seat.
enum class login_seat {
  graphical,    // CAN_GRAPHICAL true: a greeter can start there
  no_graphics,  // CAN_GRAPHICAL false
  missing,      // no such seat: it has no graphics device either
  unknown,      // a file that cannot be read, or says nothing of graphics
};
// The seat of a seat file's text: its last CAN_GRAPHICAL line, read as the
// login manager writes it (1 or 0) or as any boolean word (yes, no, true,
// false, on, off).
login_seat parse_login_seat(std::string_view text);
// The seats of stations 0 to station_count - 1 as the login manager keeps
// them in /run/systemd/seats; empty when that folder is not there (the login
// manager does not run).
std::vector<login_seat> read_login_seats(int station_count);

}  // namespace station::ctl
