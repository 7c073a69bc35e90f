// stationctl status: the seat layout as the files and the kernel give it
// (status_model.cpp), and its two faces, aligned text for a person and JSON
// for scripts (status_render.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stationutils.h"

namespace station::ctl {

// ---- The seat layout (status_model.cpp) ----

// The kinds in the order a station shows them.
inline constexpr std::array<int, 5> k_shown_types = {
    k_type_kbd, k_type_mse, k_type_tch, k_type_bar, k_type_mag};

// What the kernel's listing calls a device: its name and its USB
// vendor:product in the hexadecimal a blacklist line takes.
struct kernel_identity {
  std::string name;
  std::string vendor_product;  // "046d:c077"
};
// By Phys, as the table stores it (at most 63 characters); the first block
// of a Phys names it.
using kernel_identities = std::map<std::string, kernel_identity, std::less<>>;
// The names and ids of the kernel's listing (/proc/bus/input/devices).
kernel_identities read_kernel_identities(std::string_view listing);

// One table entry as status shows it.
struct device_view {
  std::size_t index = 0;
  int type = 0;
  int station = 0;
  int level = 0;
  std::string path;
  std::string node;
  bool confirmed = false;
  std::optional<kernel_identity> identity;  // nothing: not listed now
};
enum class link_state { agrees, missing, differs };
// One kind at one station: its device, and its link against what the link
// maker would publish from the table (a placeholder where no device is).
struct kind_view {
  int type = 0;
  std::optional<device_view> device;
  std::string link;                     // full name of the link
  std::optional<std::string> target;    // where it points; nothing: no link
  std::optional<std::string> expected;  // nothing: no link expected
  bool expects_placeholder = false;
  link_state state = link_state::agrees;
};
struct hub_view {
  int station = 0;
  std::string path;  // the first `len` characters that name the hub
  int level = 0;
  int len = 0;
  bool in_force = false;  // its station has a confirmed keyboard
};
struct station_view {
  int station = 0;
  std::vector<kind_view> kinds;  // in k_shown_types order
  std::vector<hub_view> hubs;
};
// A graphics device given to a station (/etc/stationinput/screens).
struct screen_view {
  int station = 0;
  std::string place;
  std::string card;  // its card as sysfs lists it now; empty: not there
};
struct kernel_device {
  int type = 0;
  std::string path;
  std::string node;
  std::optional<kernel_identity> identity;
};
struct status_model {
  int station_count = 0;
  seat_export seats = seat_export::off;      // on: station N is seatN
  std::vector<remembered_entry> remembered;  // absent, remembered
  std::vector<station_view> stations;
  std::vector<device_view> elsewhere;  // entries on no station shown
  std::vector<hub_view> other_hubs;    // hubs of stations not shown
  std::vector<screen_view> screens;    // in the order of their file
  std::optional<configstat_counts> configstat;
  bool kernel_listed = false;              // the kernel's listing was read
  std::vector<kernel_device> kernel_only;  // listed now, not in the table
  std::vector<device_view> table_only;     // in the table, not listed now
};

// What status is built from, every piece already read.
struct status_inputs {
  int station_count = 0;
  std::span<const usbinput_entry> table;
  const usbhub_list* hubs = nullptr;  // file order
  // Link name (full path) -> target, for the links that exist.
  const std::map<std::string, std::string>* links = nullptr;
  std::optional<configstat_counts> configstat;
  // The devices the kernel lists now, as stationinput would take them;
  // nothing when the listing cannot be read.
  std::optional<std::span<const usbinput_entry>> kernel;
  // The memory of absent confirmed devices.
  std::span<const remembered_entry> remembered;
  // What the kernel calls each device it lists; none when not read.
  const kernel_identities* identities = nullptr;
  seat_export seats = seat_export::off;
  // The graphics devices given to stations, and the card at each place
  // sysfs lists now (place -> "card1").
  std::span<const screen_entry> screens;
  const std::map<std::string, std::string, std::less<>>* cards = nullptr;
};
// The link names status reads for a station count.
std::vector<std::string> status_link_names(int station_count);
status_model build_status_model(const status_inputs& in);

// ---- Showing it (status_render.cpp) ----

// Aligned columns for a terminal.
std::string render_status_text(const status_model& model);
// The JSON document of `status --json`, newline-terminated.
std::string render_status_json(const status_model& model);
// One station's rows of the text, under their column heads.
std::string render_station_status(const status_model& model, int station);
// Each station's seat, under the column heads STATION and SEAT.
std::string render_seat_rows(int station_count);
// The text's section of the seats: empty unless the stations are seats.
std::string render_seat_section(int station_count, seat_export seats);

}  // namespace station::ctl
