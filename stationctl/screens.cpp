// Screens are stations: the file layer and the two commands that give a
// graphics device to a station and take it back. The device is named as a
// person has it (/dev/dri/card1, a by-path name, its /sys path) and kept by
// its place, which does not change from boot to boot; while the stations
// are seats, udev hears of the devices whose seat moved.
#include "screens.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <vector>

#include "device_choice.h"
#include "layout_files.h"
#include "report.h"
#include "screen_assignment.h"
#include "seats.h"
#include "station_text.h"
#include "unique_dir.h"

namespace station::ctl {
namespace {

constexpr std::string_view k_dev_dri = "/dev/dri/";
constexpr std::string_view k_dev_fb = "/dev/fb";
constexpr std::string_view k_sys = "/sys/";

std::string quoted(std::string_view arg) {
  return "DEVICE \"" + std::string(arg) + "\"";
}

bool is_numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size())
    return false;
  const std::string_view digits = name.substr(prefix.size());
  return std::all_of(digits.begin(), digits.end(), is_digit);
}

std::optional<std::string> real_path(std::string_view path, int& error) {
  char buffer[PATH_MAX];
  if (::realpath(std::string(path).c_str(), buffer) == nullptr) {
    error = errno;
    return std::nullopt;
  }
  return std::string(buffer);
}

// The /sys path of the card or framebuffer a /dev name stands for: the
// kernel names the node after the device (/dev/dri/card1 is
// /sys/class/drm/card1), and udev never renames them.
std::optional<std::string> sys_path_of_node(std::string_view node) {
  const std::size_t slash = node.rfind('/');
  const std::string_view name = node.substr(slash + 1);
  if (node.starts_with(k_dev_dri) && is_numbered(name, "card"))
    return std::string(k_sysfs_drm_dir) + "/" + std::string(name);
  if (node.starts_with(k_dev_fb) && is_numbered(name, "fb") &&
      slash == std::string_view("/dev").size())
    return std::string(k_sysfs_graphics_dir) + "/" + std::string(name);
  return std::nullopt;
}

// The card below a device's own folder (the /sys path of a PCI function
// that drives a card), when it has exactly one.
std::optional<std::string> card_below(const std::string& device) {
  const unique_dir dir = open_dir((device + "/drm").c_str());
  if (!dir)
    return std::nullopt;
  std::optional<std::string> card;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_numbered(entry->d_name, "card"))
      continue;
    if (card)
      return std::nullopt;
    card = device + "/drm/" + entry->d_name;
  }
  return card;
}

std::string what_is_taken() {
  return " (a graphics device is named /dev/dri/cardN, /dev/fbN, "
         "/sys/class/drm/cardN, /sys/class/graphics/fbN, or its path under "
         "/sys/devices)";
}

// The names of the graphics devices sysfs lists, with their places.
std::vector<graphics_device> listed_graphics_devices() {
  std::vector<graphics_device> devices;
  for (const char* dir : {k_sysfs_drm_dir, k_sysfs_graphics_dir}) {
    const unique_dir listing = open_dir(dir);
    if (!listing)
      continue;
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string name = entry->d_name;
      if (!is_numbered(name, "card") && !is_numbered(name, "fb"))
        continue;
      int error = 0;
      const std::optional<std::string> path =
          real_path(std::string(dir) + "/" + name, error);
      const std::optional<std::string> place =
          path ? graphics_place(*path) : std::nullopt;
      if (place)
        devices.push_back({*place, name});
    }
  }
  return devices;
}

// The screens table as read, for a change: or why it must not be changed.
result<screen_list> read_screens_for_change() {
  const file_text file = read_screens_file();
  if (file.status == read_status::missing)
    return screen_list{};
  if (file.status != read_status::ok)
    return failure{std::string("cannot read ") + k_screens_path + ": " +
                   file.why + "; nothing changed"};
  screen_table table = parse_screens(file.text);
  if (table.unreadable_lines > 0)
    return failure{std::string(k_screens_path) + " holds " +
                   std::to_string(table.unreadable_lines) +
                   " unreadable line(s); mend or remove them first; nothing "
                   "changed"};
  return std::move(table.screens);
}

// While the stations are seats, udev hears of the graphics devices whose
// seat the change moved.
void announce_screens(const screen_list& before, const screen_list& after,
                      int station_count, std::ostream& out, std::ostream& err) {
  if (read_seat_export() == seat_export::off)
    return;
  report_announcement(
      announce_seat_changes(make_seat_tables({}, {}, station_count, before),
                            make_seat_tables({}, {}, station_count, after)),
      out, err);
}

// Writes the changed table, says what changed and tells udev; or says that
// nothing changed.
int commit_screens(const screen_list& before, const screen_list& after,
                   const std::vector<screen_change>& changes,
                   const graphics_device& device, int station_count,
                   std::ostream& out, std::ostream& err) {
  if (changes.empty()) {
    const std::optional<std::size_t> entry = find_screen(after, device.place);
    out << "nothing to change: screen " << device.name << " "
        << escape_for_terminal(device.place)
        << (entry && after[*entry].place == device.place
                ? " is station " + std::to_string(after[*entry].station) + "'s"
                : std::string(" is given to no station"))
        << "\n";
    return k_exit_ok;
  }
  if (const result<void> written = write_screens(after); !written)
    return fail_with(err, written.error());
  std::string report;
  for (const screen_change& change : changes)
    report += describe_screen_change(change, change.place == device.place
                                                 ? device.name
                                                 : card_at(change.place));
  out << escape_lines_for_terminal(report);
  announce_screens(before, after, station_count, out, err);
  return k_exit_ok;
}

// Runs `decide` on the table of screens, read under the writers' lock, and
// on the place of the device the request names; then commits what it
// changed. The exit status.
template <typename Decide>
int change_screens(const cli_request& request, std::ostream& out,
                   std::ostream& err, Decide decide) {
  const result<graphics_device> device =
      resolve_graphics_device(request.device);
  if (!device)
    return fail_with(err, device.error());
  const result<state_lock> lock = lock_for_change();
  if (!lock)
    return fail_with(err, lock.error());
  const result<screen_list> before = read_screens_for_change();
  if (!before)
    return fail_with(err, before.error());
  screen_list after = *before;
  const result<std::vector<screen_change>> changes =
      decide(after, device->place);
  if (!changes)
    return fail_with(err, changes.error());
  return commit_screens(*before, after, *changes, *device,
                        read_seat_station_count(), out, err);
}

}  // namespace

result<void> write_screens(const screen_list& screens) {
  if (screens.empty()) {
    if (::unlink(k_screens_path) == 0 || errno == ENOENT)
      return {};
    return failure{std::string("cannot remove ") + k_screens_path + ": " +
                   std::strerror(errno) + "; nothing changed"};
  }
  const result<bool> made = make_seats_dir();
  if (!made)
    return failure{made.error()};
  const replace_outcome written =
      replace_file_with_error(k_screens_path, format_screens(screens));
  if (written.status == replace_status::ok)
    return {};
  std::string why = std::string("cannot write ") + k_screens_path;
  if (written.status == replace_status::open_failed)
    why += std::string(": ") + std::strerror(written.error);
  return failure{why + "; nothing changed"};
}

bool names_graphics_device(std::string_view arg) {
  if (arg.starts_with(k_dev_dri) || arg.starts_with(k_dev_fb) ||
      arg.starts_with("/sys/class/drm/") ||
      arg.starts_with("/sys/class/graphics/"))
    return true;
  if (!arg.starts_with("/sys/devices/"))
    return false;
  int error = 0;
  const std::optional<std::string> path = real_path(arg, error);
  return path && (graphics_place(*path) || card_below(*path));
}

result<graphics_device> resolve_graphics_device(std::string_view arg) {
  int error = 0;
  std::optional<std::string> path = real_path(arg, error);
  if (!path)
    return failure{quoted(arg) + ": " + std::strerror(error) + what_is_taken()};
  if (!path->starts_with(k_sys)) {
    const std::optional<std::string> sys = sys_path_of_node(*path);
    if (!sys)
      return failure{quoted(arg) + " leads to " + *path +
                     ", which is no DRM card or framebuffer" + what_is_taken()};
    path = real_path(*sys, error);
    if (!path)
      return failure{quoted(arg) + ": sysfs lists no " + *sys + " (" +
                     std::strerror(error) + ")"};
  }
  if (!graphics_place(*path)) {
    if (const std::optional<std::string> card = card_below(*path))
      path = *card;
  }
  const std::optional<std::string> place = graphics_place(*path);
  if (!place || !path->starts_with("/sys/devices/"))
    return failure{quoted(arg) + " is no DRM card or framebuffer" +
                   what_is_taken()};
  return graphics_device{*place, path->substr(path->rfind('/') + 1)};
}

std::map<std::string, std::string, std::less<>> read_graphics_cards() {
  std::map<std::string, std::string, std::less<>> cards;
  for (const graphics_device& device : listed_graphics_devices()) {
    auto [it, added] = cards.emplace(device.place, device.name);
    if (!added && device.name.starts_with("card") &&
        !it->second.starts_with("card"))
      it->second = device.name;
  }
  return cards;
}

std::string card_at(std::string_view place) {
  const auto cards = read_graphics_cards();
  const auto card = cards.find(place);
  return card == cards.end() ? std::string() : card->second;
}

int run_screen_assign(const cli_request& request, std::ostream& out,
                      std::ostream& err) {
  return change_screens(
      request, out, err,
      [&](screen_list& screens,
          const std::string& place) -> result<std::vector<screen_change>> {
        const result<int> count = read_station_count();
        if (!count)
          return failure{count.error() + "; nothing changed"};
        const result<int> station = choose_station(request.station, *count);
        if (!station)
          return failure{station.error()};
        return assign_screen(screens, place, *station);
      });
}

int run_screen_unassign(const cli_request& request, std::ostream& out,
                        std::ostream& err) {
  return change_screens(
      request, out, err,
      [](screen_list& screens,
         const std::string& place) -> result<std::vector<screen_change>> {
        return unassign_screen(screens, place);
      });
}

}  // namespace station::ctl
