// Stations as seats of the login manager. The switch is the file
// /etc/stationinput/seats, which the udev rule 72-stations-seats.rules tests
// for: while it exists, every device of station N carries ID_SEAT=seatN.
// Switching, like any change of the tables, tells udev again of the devices
// whose seat moved, so that the login manager hears of it at once.
#include "seats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "display_manager.h"
#include "report.h"
#include "station_text.h"
#include "status.h"
#include "udev_lookup.h"

namespace station::ctl {
namespace {

constexpr char k_seats_text[] =
    "# While this file exists, each station is a seat of the login manager:\n"
    "# station 0 is seat0, station N is seatN (72-stations-seats.rules).\n"
    "# stationctl seats off removes it.\n";

constexpr mode_t k_seats_dir_mode = 0755;

// The hub list as the library keeps it, head first, from file order.
usbhub_list head_first(const usbhub_list& file_order) {
  return usbhub_list(file_order.rbegin(), file_order.rend());
}

// The stations' seats as the tables give them now; nothing when there is no
// readable device table, and so no station for any device.
std::optional<seat_tables> read_seat_tables(std::ostream& err) {
  layout_tables tables;
  if (!read_device_tables(tables, err))
    return std::nullopt;
  return make_seat_tables(
      tables.table(), head_first(tables.hubs),
      seat_station_count(read_optional_file(k_stations_path, err)),
      read_screens());
}

}  // namespace

void report_announcement(const seat_announcement& told, std::ostream& out,
                         std::ostream& err) {
  for (const std::string& warning : told.warnings)
    report_failure(err, "warning: " + warning);
  if (told.announced == 1)
    out << "re-announced 1 device to udev for its seat\n";
  else if (told.announced > 1)
    out << "re-announced " << told.announced
        << " devices to udev for their seats\n";
}

result<bool> make_seats_dir() {
  if (::mkdir(k_seats_dir, k_seats_dir_mode) != 0) {
    const int error = errno;
    if (error == EEXIST)
      return false;
    return failure{std::string("cannot make ") + k_seats_dir + ": " +
                   std::strerror(error) + "; nothing changed"};
  }
  ::chmod(k_seats_dir, k_seats_dir_mode);
  return true;
}

namespace {

result<void> write_seats_file() {
  const result<bool> made_dir = make_seats_dir();
  if (!made_dir)
    return failure{made_dir.error()};
  const replace_outcome written =
      replace_file_with_error(k_seats_path, k_seats_text);
  if (written.status == replace_status::ok)
    return {};
  if (*made_dir)
    ::rmdir(k_seats_dir);
  std::string why = std::string("cannot write ") + k_seats_path;
  if (written.status == replace_status::open_failed)
    why += std::string(": ") + std::strerror(written.error);
  return failure{why + "; nothing changed"};
}

result<void> remove_seats_file() {
  if (::unlink(k_seats_path) == 0)
    return {};
  const int error = errno;
  if (error == ENOENT)
    return {};
  return failure{std::string("cannot remove ") + k_seats_path + ": " +
                 std::strerror(error) + "; nothing changed"};
}

// The drop-in that makes LightDM wait for each seat's graphics device, in
// place while the stations are seats; what was done is said. A drop-in that
// cannot be written or removed is a warning: the seats are what was asked.
// True when something was done.
bool tell_display_manager(bool on, std::ostream& out, std::ostream& err) {
  const result<bool> done =
      on ? write_lightdm_dropin() : remove_lightdm_dropin();
  if (!done) {
    report_failure(err, "warning: " + done.error());
    return false;
  }
  if (!*done)
    return false;
  if (on)
    out << "wrote " << k_lightdm_dropin
        << ": LightDM starts a seat's greeter once the seat has its graphics "
           "device (logind-check-graphical), from its next start on\n";
  else
    out << "removed " << k_lightdm_dropin << "\n";
  return true;
}

int switch_seats(seat_export wanted, std::ostream& out, std::ostream& err) {
  const result<state_lock> lock = lock_for_change();
  if (!lock)
    return fail_with(err, lock.error());
  const bool on = wanted == seat_export::on;
  if (read_seat_export() == wanted) {
    std::ostringstream told;
    const bool done = tell_display_manager(on, told, err);
    out << (on ? std::string("seats: on already (") + k_seats_path + ")"
               : std::string("seats: off already"))
        << (done ? "\n" : "; nothing changed\n") << told.str();
    return k_exit_ok;
  }
  if (const result<void> done = on ? write_seats_file() : remove_seats_file();
      !done)
    return fail_with(err, done.error());
  if (on)
    out << "seats: on; station N is the login manager's seat seatN ("
        << k_seats_path << " written)\n";
  else
    out << "seats: off; the stations are no seats of the login manager ("
        << k_seats_path << " removed)\n";
  // Every device that has a station goes from no seat to its station's, or
  // back.
  const std::optional<seat_tables> stations = read_seat_tables(err);
  const std::optional<seat_tables> none;
  report_announcement(on ? announce_seat_changes(none, stations)
                         : announce_seat_changes(stations, none),
                      out, err);
  tell_display_manager(on, out, err);
  return k_exit_ok;
}

int show_seats(std::ostream& out, std::ostream& err) {
  if (read_seat_export() == seat_export::off) {
    out << "seats: off (stationctl seats on makes station N the login "
           "manager's seat seatN)\n";
    return k_exit_ok;
  }
  out << "seats: on (" << k_seats_path << ")\n";
  const result<int> count = read_station_count();
  if (!count)
    return fail_with(err, count.error());
  out << render_seat_rows(*count);
  return k_exit_ok;
}

// The value of a boolean as the login manager's files and its parser take
// it; nothing for any other word.
std::optional<bool> parse_boolean_word(std::string_view word) {
  for (const std::string_view yes : {"1", "yes", "y", "true", "t", "on"}) {
    if (word == yes)
      return true;
  }
  for (const std::string_view no : {"0", "no", "n", "false", "f", "off"}) {
    if (word == no)
      return false;
  }
  return std::nullopt;
}

}  // namespace

int run_seats(const cli_request& request, std::ostream& out,
              std::ostream& err) {
  switch (request.seats) {
    case seats_action::on:
      return switch_seats(seat_export::on, out, err);
    case seats_action::off:
      return switch_seats(seat_export::off, out, err);
    case seats_action::status:
      break;
  }
  return show_seats(out, err);
}

// Intended: no word on standard error. udev asks for every input and USB
// device, most of which belong to no station, and a reason would only fill
// its log.
int run_seat_lookup(const cli_request& request, std::ostream& out) {
  const std::optional<int> station = lookup_seat_station(request.devpath);
  if (!station)
    return k_exit_failed;
  out << "STATION_SEAT=" << seat_name(*station) << "\n";
  return k_exit_ok;
}

void announce_changed_seats(const layout_tables& tables, std::ostream& out,
                            std::ostream& err) {
  if (read_seat_export() == seat_export::off)
    return;
  const std::span<const usbinput_entry> now(
      tables.devices.data(), static_cast<std::size_t>(tables.count));
  report_announcement(
      announce_seat_changes(
          make_seat_tables(tables.devices_as_read,
                           head_first(tables.hubs_as_read),
                           tables.station_count, tables.screens_as_read),
          make_seat_tables(now, head_first(tables.hubs), tables.station_count,
                           tables.screens)),
      out, err);
}

login_seat parse_login_seat(std::string_view text) {
  constexpr std::string_view k_key = "CAN_GRAPHICAL=";
  login_seat seat = login_seat::unknown;
  while (!text.empty()) {
    const std::string_view line = take_line(text);
    if (!line.starts_with(k_key))
      continue;
    const std::optional<bool> graphical =
        parse_boolean_word(line.substr(k_key.size()));
    seat = !graphical   ? login_seat::unknown
           : *graphical ? login_seat::graphical
                        : login_seat::no_graphics;
  }
  return seat;
}

std::vector<login_seat> read_login_seats(int station_count) {
  std::vector<login_seat> seats;
  struct stat st {};
  if (::stat(k_login_seats_dir, &st) != 0 || !S_ISDIR(st.st_mode))
    return seats;
  for (int station = 0; station < station_count; ++station) {
    const std::string path =
        std::string(k_login_seats_dir) + "/" + seat_name(station);
    const file_text file = read_bounded_file(path.c_str());
    seats.push_back(file.status == read_status::missing ? login_seat::missing
                    : file.status == read_status::ok
                        ? parse_login_seat(file.text)
                        : login_seat::unknown);
  }
  return seats;
}

}  // namespace station::ctl
