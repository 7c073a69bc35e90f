// stationctl, the administrator's command for the seat layout: which device
// serves which station, confirmed or not, and which hubs belong to stations.
// The decisions are plain functions on tables, declared here first; the
// commands that read and replace the files come last.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stationutils.h"

namespace station::ctl {

// ---- Kinds of device (device_choice.cpp) ----

// The kinds in the order a station shows them.
inline constexpr std::array<int, 5> k_shown_types = {
    k_type_kbd, k_type_mse, k_type_tch, k_type_bar, k_type_mag};
// Kind names, link names and link targets come from the library
// (input_link_kind, input_link_name, input_link_target).

// ---- Choosing a device and a station (device_choice.cpp) ----

// The table entry a DEVICE argument names: a table index, an event or mouse
// node, a whole USB path, or a USB port path that only one device has.
struct device_choice {
  std::optional<std::size_t> index;
  std::string error;  // why nothing was chosen, naming the argument
};
device_choice choose_device(std::span<const usbinput_entry> table,
                            std::string_view arg);

// A STATION argument: a decimal from 0 to station_count - 1.
struct station_choice {
  std::optional<int> station;
  std::string error;
};
station_choice choose_station(std::string_view arg, int station_count);

// ---- Assigning (assignment.cpp) ----

// One device whose station or confirmation changed.
struct device_change {
  std::size_t index = 0;
  usbinput_entry before, after;
};
// What an assign or unassign changed, for the files and for the report.
struct layout_change {
  std::vector<device_change> devices;
  std::vector<usbhub_entry> hubs_removed;
  std::vector<usbhub_entry> hubs_added;
  std::string hub_note;  // why a keyboard records no hub, when it records none
  // Absent devices whose memory the change ends.
  std::vector<remembered_entry> remembered_ended;
  bool touches_hubs() const {
    return !hubs_removed.empty() || !hubs_added.empty();
  }
  bool empty() const {
    return devices.empty() && !touches_hubs() && remembered_ended.empty();
  }
};

// The hub line that makes the hub a keyboard hangs from serve `station`:
// its port chain up to and with the "." before its own port (so that hub 1
// does not also claim port 10), one level above the keyboard. Nothing for a
// keyboard on a root port of its controller, which would claim every device
// of the controller, or off USB; `why` then says which.
std::optional<usbhub_entry> find_keyboard_hub(const usbinput_entry& keyboard,
                                              int station, std::string* why);

// The device at `index` takes `station`, confirmed; the device of its kind
// that held the station takes its old number, unconfirmed. A keyboard also
// records its hub for the station, in place of any line for the same hub,
// and the line that made the displaced keyboard's hub serve the station
// goes. `hubs` is in file order: the last line is the one that wins.
layout_change assign_device(std::span<usbinput_entry> table, usbhub_list& hubs,
                            std::size_t index, int station);
// The device at `index` keeps its number, unconfirmed; a keyboard's hub line
// for that station goes.
layout_change unassign_device(std::span<usbinput_entry> table,
                              usbhub_list& hubs, std::size_t index);

// An assign or unassign of a station and kind ends the memory of an absent
// device of that kind on that station: it goes from `remembered` into the
// change.
void end_remembered(layout_change& change, remembered_list& remembered,
                    int type, int station);

// One line per change ("keyboard #3 usb-…: station 2 -> 0, provisional ->
// confirmed"); for no change, what the device already is.
std::string describe_change(const layout_change& change,
                            std::span<const usbinput_entry> table,
                            std::size_t index);

// The status line's counts for a table: totals by kind, confirmed keyboards
// and mice as assigned, stations as /etc/X11/stations gives them.
configstat_counts count_configstat(std::span<const usbinput_entry> table,
                                   int station_count);

// The first entry whose type is outside 1 to 5, which the link maker stops
// at.
std::optional<std::size_t> find_unlinkable(
    std::span<const usbinput_entry> table);

// True when the placeholder mouse links point at /dev/input/null, as a run
// with -r leaves them; given the targets of mouse0 to mouse9.
bool mouse_placeholders_are_runtime(
    std::span<const std::optional<std::string>> mouse_links);

// ---- The seat layout (status_model.cpp) ----

// One table entry as status shows it.
struct device_view {
  std::size_t index = 0;
  int type = 0;
  int station = 0;
  int level = 0;
  std::string path;
  std::string node;
  bool confirmed = false;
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
struct kernel_device {
  int type = 0;
  std::string path;
  std::string node;
};
struct status_model {
  int station_count = 0;
  std::vector<remembered_entry> remembered;  // absent, remembered
  std::vector<station_view> stations;
  std::vector<device_view> elsewhere;  // entries on no station shown
  std::vector<hub_view> other_hubs;    // hubs of stations not shown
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

// ---- The command line and the commands (cli.cpp, commands.cpp) ----

enum class command { status, lookup, assign, unassign, identify, check };
enum class link_choice { publish, leave };
enum class status_format { text, json, tree };
// identify places one kind of device, or asks for every kind a station lacks.
enum class identify_scope { one_kind, all_kinds };
enum class lookup_format { plain, udev };

struct cli_request {
  command what = command::status;
  status_format format = status_format::text;
  lookup_format lookup = lookup_format::plain;
  link_choice links = link_choice::publish;
  std::string devpath;
  std::string device;
  std::string station;
  int timeout_seconds = 30;
  int identify_type = k_type_kbd;  // 0: any kind
  identify_scope scope = identify_scope::one_kind;
};

inline constexpr int k_exit_ok = 0;
inline constexpr int k_exit_failed = 1;
inline constexpr int k_exit_usage = 2;

// The request of a command line, or the exit status when it held a usage
// error (2) or asked for help (0); the message is then already written.
struct parsed_command_line {
  std::optional<cli_request> request;
  int exit_status = k_exit_ok;
};
parsed_command_line parse_command_line(int argc, const char* const* argv,
                                       std::ostream& out, std::ostream& err);

// Each command's exit status: 0 done, 1 failed (nothing changed unless the
// message says otherwise).
int run_status(const cli_request& request, std::ostream& out,
               std::ostream& err);
int run_lookup(const cli_request& request, std::ostream& out,
               std::ostream& err);
int run_assign(const cli_request& request, std::ostream& out,
               std::ostream& err);
int run_unassign(const cli_request& request, std::ostream& out,
                 std::ostream& err);
int run_identify(const cli_request& request, std::ostream& out,
                 std::ostream& err);
// 0 all well, 1 problems found, 2 the tables cannot be read (check_run.cpp).
int run_check(const cli_request& request, std::ostream& out, std::ostream& err);

// The whole program: parse, then run the command.
int run_stationctl(int argc, const char* const* argv, std::ostream& out,
                   std::ostream& err);

}  // namespace station::ctl
