// The station utility library: the records shared by every part of the
// system, the fixed paths, and the operations other tools call (device table
// and hub table files, links, status file, lookups, event log).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "station_text.h"
#include "unique_fd.h"

namespace station {

// ---- Fixed paths. Nothing redirects them in what we ship. ----
inline constexpr char k_stations_path[] = "/etc/X11/stations";
inline constexpr char k_override_table_path[] =
    "/opt/korvane/bin/USBINPUTTABLE";
inline constexpr char k_blacklist_path[] = "/etc/korvane/input-blacklist";
inline constexpr char k_devices_path[] = "/proc/bus/input/devices";
inline constexpr char k_sysfs_input_dir[] = "/sys/class/input";
inline constexpr char k_usbinput_path[] = "/etc/usbinput";
inline constexpr char k_usbhub_path[] = "/etc/usbhub";
inline constexpr char k_xinput_dir[] = "/etc/X11/Xinput";
inline constexpr char k_configstat_path[] = "/etc/X11/Xinput/configstat";
inline constexpr char k_start_log_path[] = "/var/log/korvane-start.log";
inline constexpr char k_usbinput_log_path[] = "/var/log/usbinput.log";
inline constexpr char k_proc_dir[] = "/proc";
// The state of the system's own: the one-writer lock every program that
// rewrites the tables, links or status file holds, and the memory of
// confirmed devices that are absent for now.
inline constexpr char k_state_dir[] = "/var/lib/stationinput";
inline constexpr char k_lock_path[] = "/var/lib/stationinput/lock";
inline constexpr char k_remembered_path[] = "/var/lib/stationinput/remembered";
// The confirmed devices whose station their hub gave them (kind, station,
// USB path), which follow that hub when it moves to another station.
inline constexpr char k_joined_path[] = "/var/lib/stationinput/joined";
// While this file exists, each station is a seat of the login manager
// (72-stations-seats.rules gives its devices the seat); `stationctl seats
// on` writes it and `stationctl seats off` removes it.
inline constexpr char k_seats_dir[] = "/etc/stationinput";
inline constexpr char k_seats_path[] = "/etc/stationinput/seats";
// Where the kernel lists the devices that udev is told about again when
// their seat changes, and the login manager's own file of each seat.
inline constexpr char k_sysfs_dir[] = "/sys";
inline constexpr char k_sysfs_usb_devices_dir[] = "/sys/bus/usb/devices";
inline constexpr char k_login_seats_dir[] = "/run/systemd/seats";

// The tag under which the library's table writers report.
inline constexpr char k_utils_tag[] = "libvesk-utils";

// ---- Exit statuses of stationinput, which the hot-plug watcher acts on ----
// Intended: a complete run, and every orderly failure, ends with 1.
inline constexpr int k_stationinput_done = 1;
// The link maker failed (main returns -1).
inline constexpr int k_stationinput_links_failed = 255;
// Another writer held the lock past the bound and the run changed nothing:
// the temporary failure of sysexits, so that whoever started the run can
// tell it from a run that happened and try again.
inline constexpr int k_stationinput_locked_out = 75;

// ---- Bounds ----
inline constexpr int k_max_devices = 64;  // a device table's capacity
// The Srn# column of /etc/usbinput holds two digits, so stations 0 to 98
// are the most a station count can give.
inline constexpr int k_max_stations = 99;
inline constexpr std::size_t k_path_size = 64;  // 63 characters and a NUL
inline constexpr std::size_t k_path_max = k_path_size - 1;

// ---- Device type codes. Stored in /etc/usbinput: never renumber. ----
inline constexpr int k_type_kbd = 1;
inline constexpr int k_type_mse = 2;
inline constexpr int k_type_bar = 3;
inline constexpr int k_type_mag = 4;
inline constexpr int k_type_tch = 5;

// One input device the system configures; one line of /etc/usbinput.
struct usbinput_entry {
  std::int32_t bus = 0;
  std::int32_t event = 0;
  std::int32_t screen = 0;
  std::int32_t type = 0;
  std::int32_t mouse = 0;
  char path[k_path_size] = {};
  std::uint8_t configured = 0;
  std::int32_t level = 0;
};

// One hub of /etc/usbhub: the first `len` characters of `path` name it.
struct usbhub_entry {
  std::int32_t screen = 0;
  char path[k_path_size] = {};
  std::int32_t level = 0;
  std::int32_t len = 0;
};

using device_table = std::array<usbinput_entry, k_max_devices>;
// Head first: the list holds the file's last accepted line first.
using usbhub_list = std::list<usbhub_entry>;

// ---- Small shared helpers (paths.cpp, scan.cpp) ----

// Stores at most 63 characters of `text` in `dst`, always NUL-terminated;
// returns how many were stored.
std::size_t store_path(char (&dst)[k_path_size], std::string_view text);

// The text of a stored path, up to its NUL.
std::string_view path_text(const char (&path)[k_path_size]);

// True when the two texts, each up to its first NUL, agree in their first n
// characters, as a bounded string comparison of at most n characters finds
// them (n <= 0 always agrees).
bool paths_agree(std::string_view a, std::string_view b, int n);

// Index of the first '/' at index 10 or later; the whole length when there
// is none (the whole text is then taken as the port path).
int find_port_end(std::string_view path);

// Scans a decimal integer as "%d" does: blanks skipped, optional sign,
// digits up to the first non-digit. Returns the value (saturated at the
// int limits) and the position after it, or nothing when no digit follows.
struct scanned_int {
  int value;
  std::size_t end;
};
std::optional<scanned_int> scan_int(std::string_view text, std::size_t pos = 0);

// ---- The station count (station_count.cpp) ----

// The station count at the start of the text of /etc/X11/stations, as "%d"
// reads it; nothing when no number stands there.
std::optional<int> parse_station_count(std::string_view text);
// Why a station count cannot be used ("/etc/X11/stations gives 0 stations;
// 1 to 99 are supported"), or nothing when it can: a count below one would
// leave every confirmed station past it, and the station column holds two
// digits.
std::optional<std::string> station_count_refusal(int count);

// ---- Event log (event_log.cpp) ----

// The 15-character stamp "%b %d %T" of a local time, POSIX month names.
std::string format_log_stamp(const std::tm& local);
// One whole log line: "%s %s: %s\n".
std::string format_log_line(std::string_view stamp, std::string_view tag,
                            std::string_view message);
// Appends one stamped line to log_path, or writes it to standard error when
// the log cannot be opened. Never fails its caller.
void bomb(std::string_view tag, std::string_view log_path,
          std::string_view message);
// bomb, with `text` following the line in the same single write.
void bomb_with_text(std::string_view tag, std::string_view log_path,
                    std::string_view message, std::string_view text);

// ---- Atomic file replacement (atomic_file.cpp) ----

enum class replace_status { ok, open_failed, write_failed };
// What is replaced: a table or the status file (a symbolic link at its name
// leads to the file replaced; mode 0644 when new, else the old mode without
// write access for group and others; the owner kept where allowed), or a
// state file of k_state_dir (the name itself replaced, never followed;
// always mode 0600). Never a mode from the umask.
enum class file_kind { table, state };
// Replaces the file at path with exactly `bytes`: temporary file in the same
// directory, flushed, renamed. No temporary file is left behind on any path.
// The directory is synced by sync_replaced_dirs, at the latest when the
// process exits.
[[nodiscard]] replace_status replace_file(const char* path,
                                          std::string_view bytes,
                                          file_kind kind = file_kind::table);
// What a replacement did, and the errno of the call that failed it (0 when
// it was done).
struct replace_outcome {
  replace_status status = replace_status::ok;
  int error = 0;
};
// replace_file, telling why it failed.
[[nodiscard]] replace_outcome replace_file_with_error(
    const char* path, std::string_view bytes,
    file_kind kind = file_kind::table);
// replace_file for a table file: true when replaced; otherwise false, and
// the start-up log says "Unable to open <path>" when the temporary file could
// not be made, "Unable to write <path>" for any later failure.
[[nodiscard]] bool replace_table_file(const char* path, std::string_view bytes);
// Makes every rename done so far durable, syncing each directory once.
void sync_replaced_dirs();
// When a replacement's rename reaches the disk. `synced`: by
// sync_replaced_dirs, at the latest as the process exits; a program whose
// change a person waits for (an assignment) keeps this. `journal`: with the
// file system's next commit, at no cost of its own; a power cut before it
// leaves the previous file, whole. Each file's bytes are flushed before its
// rename either way.
enum class rename_durability { synced, journal };
void set_rename_durability(rename_durability chosen);
// The process id that names a writer's temporary files and its mark in the
// lock file, asked of the kernel once. A forked child still gets its
// parent's.
pid_t writer_pid();

// ---- Reading input files (file_reader.cpp) ----

// Far above any real table or listing: 64 devices make a table of about
// 6 KB, and a listing of hundreds of devices stays under 300 KB.
inline constexpr std::size_t k_read_bound = 1 << 20;

enum class read_status { ok, missing, refused };
struct file_text {
  read_status status;
  std::string text;  // the whole file when ok
  std::string why;   // why it was refused, for a message
  // The errno of the call that failed, taken at once (ENOENT or ENOTDIR
  // when missing); 0 when none did (ok, no regular file, too large).
  int error = 0;
};
// Reads a regular file whole, without ever blocking: missing only when no
// name is there at all (a link to nowhere is refused); refused when it
// cannot be opened or read, is no regular file (a FIFO, a device, a
// directory) or holds more than `bound` bytes. A state file is read with
// `link_rule::refuse`: a symbolic link at its name is refused, not followed.
enum class link_rule { follow, refuse };
file_text read_bounded_file(const char* path, std::size_t bound = k_read_bound,
                            link_rule links = link_rule::follow);
// The whole text of a file as read_bounded_file reads it; nothing when it is
// missing or refused. A refused file is named on standard error:
// "Error: Unable to read <path>: <why>".
std::optional<std::string> read_whole_file(const char* path,
                                           link_rule links = link_rule::follow);
// The line that names a refused file: "Error: Unable to read <path>: <why>",
// line end included.
std::string format_unreadable(const char* path, std::string_view why);
// Names a refused file on standard error as read_whole_file does.
void report_refused(const char* path, const file_text& file);

// ---- Device table file /etc/usbinput (usbinput_file.cpp) ----

// The three-letter label of a type code; "???" outside 1 to 5.
std::string_view type_label(int type);
// One line of /etc/usbinput, newline included.
std::string format_usbinput_line(const usbinput_entry& entry, int index);
// The whole text of /etc/usbinput for these entries, byte for byte.
std::string format_usbinput(std::span<const usbinput_entry> table);
// One line (without its newline) read from the fixed columns; nothing when
// the line is too short to hold the path column.
std::optional<usbinput_entry> parse_usbinput_line(std::string_view line);
// Fills table from the text of /etc/usbinput; returns the count (0 to 64).
int parse_usbinput(std::string_view text, device_table& table);

// 0, or -1 when /etc/usbinput cannot be replaced (logged).
int create_usbinput(std::span<const usbinput_entry> table, bool log);
// The same with the table's text already formatted (format_usbinput), for a
// caller that keeps the text to compare it.
int write_usbinput(std::string_view text, bool log);
// Count of entries read, or -1 when /etc/usbinput cannot be opened.
int load_from_usbinput(device_table& table);
// Adds each entry to the counter of its type; other types are not counted.
void update_device_num(std::span<const usbinput_entry> table, int& kbd,
                       int& mse, int& bar, int& mag, int& tch);

// ---- Hub table /etc/usbhub (usbhub_file.cpp) ----

// One hub line as the reader takes it; nothing when the line is refused.
std::optional<usbhub_entry> parse_usbhub_line(std::string_view line);
// The whole text of /etc/usbhub for a list, head first, numbered from 1.
std::string format_usbhub(const usbhub_list& list);
// Builds the list from the text (last accepted line first); returns how
// many lines were refused (each is reported by the caller).
int parse_usbhub(std::string_view text, usbhub_list& list);

// 0 when /etc/usbhub was opened, -1 when it cannot be; accepted hubs are put
// in front of list.
int load_from_usbhub(usbhub_list& list);
// 0, or -1 when /etc/usbhub cannot be replaced (logged).
int create_usbhub(const usbhub_list& list);
void free_usbhub(usbhub_list& list);
// Keeps only the hubs whose station has a confirmed keyboard in table.
void sync_usbhub(usbhub_list& list, std::span<const usbinput_entry> table);

// ---- Hub-based station inheritance (hub_inheritance.cpp) ----

// Always 0.
int inherit_screenNum_from_usbhub(std::span<usbinput_entry> table,
                                  const usbhub_list& list);
// The inheritance of the device at `self` alone, as the whole table's walk
// makes it when it comes to that device.
void inherit_one_from_usbhub(std::span<usbinput_entry> table, std::size_t self,
                             const usbhub_list& list);
// The station hub right above a device at `level` whose path is `path`: of
// the hubs of levels 0 to level - 1 whose first `len` characters agree with
// the path, the deepest, and among those the one nearer the head; nullptr
// when none agrees. The device-path lookup searches the same way.
const usbhub_entry* find_hub_above(const usbhub_list& list,
                                   std::string_view path, std::int64_t level);
// True when the table holds an unconfirmed keyboard at `level` or one deeper
// whose path agrees with `path` in its first n characters.
bool has_unconfirmed_keyboard_near(std::span<const usbinput_entry> table,
                                   const char* path, int n, std::int64_t level);

// ---- Input links under /etc/X11/Xinput (input_links.cpp) ----

// Stations 0 to 9 get placeholder links, whatever the table holds.
inline constexpr int k_placeholder_stations = 10;
// The name of a kind as its links carry it ("keyboard", "magreader");
// empty for a type outside 1 to 5.
std::string_view input_link_kind(int type);
// The type whose links carry this name ("mouse" gives 2); nothing for a
// name no kind has.
std::optional<int> input_link_type(std::string_view kind);
// The name a person reads for a type: its link kind, or for a type outside
// 1 to 5 its table label.
std::string_view kind_or_label(int type);
// The link of a kind and station (/etc/X11/Xinput/keyboard2); empty for a
// type outside 1 to 5. The link maker skips a name of 30 characters or more.
std::string input_link_name(int type, int station);
// The node a device's link points at (/dev/input/event5, /dev/input/mouse2);
// empty for a type outside 1 to 5.
std::string input_link_target(const usbinput_entry& entry);
// Where a placeholder of a kind points: /dev/input/null, or /dev/null for a
// mouse when the display server's configuration is not made at run time.
const char* placeholder_target(int type, bool runtime_conf);
// True for either placeholder target.
bool is_placeholder_target(std::string_view target);

struct link_plan_entry {
  std::string name;    // full path of the link
  std::string target;  // what it points at
};
struct link_plan {
  std::list<link_plan_entry> links;  // each name once, in creation order
  bool bad_type = false;             // an entry of a type outside 1 to 5
};
// The final target of every name the link maker touches.
link_plan plan_links(std::span<const usbinput_entry> table, bool runtime_conf);
// A link the link maker could not make, and the errno that kept it.
struct link_failure {
  std::string name;  // full path of the link
  int error = 0;
};
struct link_outcome {
  int made = 0;                        // names made
  std::vector<link_failure> failures;  // names not made, in creation order
  // True when there were links to make and not one could be made: the
  // directory is missing or takes no link.
  bool none_made() const { return made == 0 && !failures.empty(); }
};
// Makes every link of the plan, each straight to its final target; a name
// that cannot be made is passed over and counted. The directory is not
// created.
link_outcome write_links(const link_plan& plan);
// The lines for standard error about what write_links could not make: when
// no link was made, one line naming /etc/X11/Xinput and the reason; else one
// line per name passed over; empty when every link was made.
std::string format_link_failures(const link_outcome& outcome);
// 0 when a link can be made in /etc/X11/Xinput now (one is made under the
// link maker's temporary name and removed again), else the errno that kept
// it. Nothing is left behind.
int probe_link_directory();
// Makes the links of a plan, and says on standard error what could not be
// made (format_link_failures). 0; -1 when the plan met an entry of a type
// outside 1 to 5 (said nowhere) or when not one link could be made.
int make_planned_links(const link_plan& plan);
// make_planned_links of the table's plan.
int make_link_for_usbinput(std::span<const usbinput_entry> table,
                           bool runtime_conf);

// ---- Status file /etc/X11/Xinput/configstat (configstat.cpp) ----

struct configstat_counts {
  int total_station, assigned_station, total_kbd, assigned_kbd, total_mse,
      assigned_mse;
};
// "%2.2d:%2.2d %2.2d:%2.2d %2.2d:%2.2d", no newline.
std::string format_configstat(const configstat_counts& counts);
// The six numbers of a first line; nothing unless all six are there.
std::optional<configstat_counts> parse_configstat(std::string_view line);

int create_configstat(int total_station, int assigned_station, int total_kbd,
                      int assigned_kbd, int total_mse, int assigned_mse);
int update_configstat();

// ---- Device-path station lookup (devpath_lookup.cpp) ----

// Why a device gets no station from the lookup, for callers that tell it in
// words of their own.
enum class station_miss {
  none,
  not_a_devpath,    // no "pci" component or no port chain
  not_on_usb,       // no USB bus below the controller
  no_device_table,  // /etc/usbinput cannot be read
  no_hub_table,     // /etc/usbhub cannot be read or is empty
  no_hub_in_force,  // no hub line's station has a confirmed keyboard
  not_a_port_path,  // no port below a root port
  no_hub_above,     // no station hub is above the device
  unconfirmed_keyboard_near,
};

// The USB port path of a kernel device path, or the message that refuses it.
struct devpath_conversion {
  std::optional<std::string> port_path;
  std::string error;  // set when port_path is empty
  station_miss miss = station_miss::none;
};
devpath_conversion convert_devpath(std::string_view devpath);

// The station a device at a USB port path gets from the station hubs in
// force (the list as sync_usbhub leaves it), or why it gets none: the whole
// line the lookup prints. No station while an unconfirmed keyboard is
// plugged in right beside the device.
struct hub_answer {
  std::optional<int> station;
  std::string why;  // set when station is empty
  station_miss miss = station_miss::none;
};
hub_answer answer_by_hub(std::string_view port_path,
                         std::span<const usbinput_entry> table,
                         const usbhub_list& hubs_in_force);

// What get_screenNum_from_usbhub and get_screenNum_from_Devpath answer,
// printing nothing: the station, or why none, in the line they print.
hub_answer answer_port_path_station(std::string_view port_path);
hub_answer answer_devpath_station(std::string_view devpath);

int get_screenNum_from_Devpath(std::string_view devpath);
int get_screenNum_from_usbhub(std::string_view port_path);

// ---- Graphics devices of the stations (screen_table.cpp) ----

// Which graphics device (a DRM card, or a USB display adapter) is whose
// station's screen; written by stationctl assign, read by the seats.
inline constexpr char k_screens_path[] = "/etc/stationinput/screens";
// Where sysfs lists the DRM cards and the framebuffers.
inline constexpr char k_sysfs_drm_dir[] = "/sys/class/drm";
inline constexpr char k_sysfs_graphics_dir[] = "/sys/class/graphics";

// A graphics device given to a station, by its place: the device under
// /sys that its DRM card or framebuffer hangs from
// ("/devices/pci0000:00/0000:00:06.0" for a card on a PCI slot, a USB
// interface for a display adapter), which stays the same from boot to boot
// whatever number the kernel gives the card.
struct screen_entry {
  int station = 0;
  std::string place;
  bool operator==(const screen_entry&) const = default;
};
using screen_list = std::vector<screen_entry>;
// Bounds of the file: a line per station at most, and a place of at most
// this many characters.
inline constexpr std::size_t k_max_screens = 99;
inline constexpr std::size_t k_max_place = 255;

// True for a place as the file keeps it: "/devices/" and names of letters,
// digits and ".:_-+", no "." or ".." among them.
bool is_screen_place(std::string_view place);
// One line "1 /devices/pci0000:00/0000:00:06.0" (no newline): a station of
// one or two digits, one blank, a place; nothing for any other line.
std::optional<screen_entry> parse_screen_line(std::string_view line);
struct screen_table {
  screen_list screens;       // in file order
  int unreadable_lines = 0;  // neither blank, nor a comment, nor a screen
};
// Every readable line of the text; past k_max_screens, the rest are
// unreadable.
screen_table parse_screens(std::string_view text);
// The whole text of the file; empty for no screen.
std::string format_screens(const screen_list& screens);
// The file as read, a symbolic link at its name refused.
file_text read_screens_file();
// The screens of the file; none when it is missing or refused.
screen_list read_screens();

// The place of a graphics device given by its path under /sys (with or
// without "/sys" in front): for a DRM card (.../drm/card1) or a framebuffer
// (.../graphics/fb0) the device above that folder; nothing for any other
// path, a card's connectors (card1-Virtual-1) and render nodes included.
std::optional<std::string> graphics_place(std::string_view devpath);
// The index of the entry whose place is `place` or the nearest one above
// it; nothing when no entry is.
std::optional<std::size_t> find_screen(const screen_list& screens,
                                       std::string_view place);

// ---- Stations as seats of the login manager (seat_lookup.cpp) ----

enum class seat_export { off, on };
// On while k_seats_path exists, as the udev rule's TEST finds it (a link
// counts as what it leads to), whatever it holds.
seat_export read_seat_export();
// The station count as parse_station_count reads it from the text of
// /etc/X11/stations, for the seats; no bound when there is none (nothing:
// no readable file).
int seat_station_count(const std::optional<std::string>& stations);
// seat_station_count of the file as read_whole_file reads it.
int read_seat_station_count();

// The login manager's name of a station's seat: "seat" and the station
// number, seat0, seat12 (the login manager takes "seat" and any letters,
// digits, "-" and "_"; seat0 is its first seat, the one it always has).
std::string seat_name(int station);

// What seats are decided from: the device table and the station hubs in
// force, head first as the library keeps the hub list.
struct seat_tables {
  std::vector<usbinput_entry> devices;
  usbhub_list hubs;  // only those whose station has a confirmed keyboard
  // A table station at or past the station count is no seat: the login
  // manager has none of that name.
  int station_count = std::numeric_limits<int>::max();
  screen_list screens;  // the graphics devices given to stations
};
// The tables of a device table and its hub list (head first, as
// load_from_usbhub makes it); the hubs are filtered by sync_usbhub.
seat_tables make_seat_tables(
    std::span<const usbinput_entry> table, const usbhub_list& hubs,
    int station_count = std::numeric_limits<int>::max(),
    const screen_list& screens = {});

enum class seat_device_kind { other, input, usb_device, graphics };
// What a kernel device path names, as far as seats go: an input device
// (.../input/input5) or one of its nodes (.../input/input5/event3), a USB
// device (.../usb2/2-1/2-1.4), or a graphics device (a DRM card
// .../drm/card1 or a framebuffer .../graphics/fb0); an interface, a root
// hub or anything else is `other` and never gets a station.
struct seat_device {
  seat_device_kind kind = seat_device_kind::other;
  std::string devpath;        // as given, without a leading /sys
  std::string input_devpath;  // input: the input device's path
  std::string node;           // input: "event3", "mouse1"; empty: the device
};
seat_device classify_seat_device(std::string_view devpath);

// What sysfs says of an input device.
struct input_device_facts {
  std::string phys;                // its phys attribute, without line end
  std::vector<std::string> nodes;  // its event and mouse nodes, sorted
};
// Reads /sys<input_devpath>/phys and, when asked, the names of its event
// and mouse nodes. A missing or unreadable attribute gives an empty Phys.
enum class node_listing { skip, read };
input_device_facts read_input_device_facts(std::string_view input_devpath,
                                           node_listing nodes);

// The station whose seat the device gets; nothing for none. An input device
// or node takes the station of the entry of /etc/usbinput with its Phys and
// its event node (a mouse also by its mouse node), as the links do; else,
// as `lookup` answers, the station of the hub it hangs from. A USB device
// takes the station of the station hub that it is or hangs from, even
// beside an unconfirmed keyboard. A node other than event or mouse (js0)
// goes with its input device. A graphics device takes the station of its
// screen entry; without one it has none of its own (a display adapter on a
// station hub then takes its hub's seat from the device above it).
std::optional<int> decide_seat_station(const seat_device& device,
                                       const input_device_facts& facts,
                                       const seat_tables& tables);

// decide_seat_station on /etc/usbinput, /etc/usbhub, /etc/stationinput/screens
// and sysfs: nothing when the device has no station or, for a device other
// than a graphics device, /etc/usbinput cannot be read.
std::optional<int> find_seat_station(std::string_view devpath);

// ---- Telling udev of changed seats (seat_announce.cpp) ----

// What a re-announcement did.
struct seat_announcement {
  int announced = 0;                  // devices told removed, then added
  std::vector<std::string> warnings;  // one line each, without line end
};
// Tells udev again of every device whose seat differs between `before` and
// `after`, as removed and then added ("remove" into the uevent file of the
// device and of each device below it, the deepest first, then "add", parent
// first), so that every consumer of udev's events, libinput too, sees it
// leave its old seat and join its new one; nothing stands for no seats at
// all (the export off). The groups of order_seat_announcement are told one
// after the other, each whole. Each device is told at most once; a device
// whose seat stays is not told. A uevent file that cannot be written is a
// warning, and a device that could not be announced removed is not
// announced added.
seat_announcement announce_seat_changes(
    const std::optional<seat_tables>& before,
    const std::optional<seat_tables>& after);
// The devices announce_seat_changes tells, in two groups, each parent
// before child: first every input device (/sys/class/input) that is seated
// by itself after the change, with its nodes, so that a moved keyboard
// reaches its new seat without waiting for udev to be through with its
// hub's tree; then each USB device (/sys/bus/usb/devices) with every device
// below it, the other input devices, and each graphics device
// (/sys/class/drm, /sys/class/graphics), which may take their seat from the
// device above them and so are told after it. Symbolic links are never
// followed.
std::vector<std::vector<std::string>> order_seat_announcement(
    const std::optional<seat_tables>& before,
    const std::optional<seat_tables>& after);

// ---- The one-writer lock (state_lock.cpp) ----

enum class lock_mode { exclusive, shared };
enum class lock_status { held, timed_out, unavailable };

// Owns one hold of the lock on k_lock_path; releases it when destroyed.
class state_lock {
 public:
  state_lock() = default;
  state_lock(state_lock&& other) noexcept;
  state_lock& operator=(state_lock&& other) noexcept;
  state_lock(const state_lock&) = delete;
  state_lock& operator=(const state_lock&) = delete;
  ~state_lock();
  lock_status status() const { return status_; }
  bool held() const { return status_ == lock_status::held; }
  // The errno of a lock file that could not be opened.
  int error() const { return error_; }
  // True for a writer's hold when a writer before it was cut short and may
  // have left temporary files (remove_writer_leftovers).
  bool leftovers_possible() const { return leftovers_possible_; }
  // The process holding the lock as the kernel tells it (/proc/locks),
  // "process 1234 (name)", the name as the process set it (escape it for a
  // terminal); empty when it cannot be told.
  std::string holder() const;

 private:
  friend state_lock take_state_lock(lock_mode mode, int wait_ms);
  friend state_lock take_state_lock_read_only(int wait_ms);
  // Waits up to wait_ms for flock `operation` on the open file; true when
  // taken, else with the status or the errno set.
  bool wait_for(int operation, int wait_ms);
  // Holds the lock file `fd` (an empty one: its open failed, errno set):
  // flock `operation` within wait_ms on a regular file, whose stat is `st`.
  // True when held, else with the status or the errno set.
  bool hold(unique_fd fd, int operation, int wait_ms, struct stat& st);
  void release();
  unique_fd fd_;
  lock_status status_ = lock_status::unavailable;
  int error_ = 0;
  bool marked_ = false;  // this writer's mark is in the lock file
  bool leftovers_possible_ = false;
};
// Writers wait this long for the lock before they give up and change
// nothing; readers wait this long before they read the files as they are.
inline constexpr int k_writer_wait_ms = 10000;
inline constexpr int k_reader_wait_ms = 1000;
// Takes the lock within wait_ms, creating k_state_dir (0700) and the lock
// file (0600) when missing. `unavailable` when the lock file cannot be opened
// at all.
[[nodiscard]] state_lock take_state_lock(lock_mode mode, int wait_ms);
// Takes the lock shared within wait_ms for a reader that must change
// nothing at all: only a lock file that is there is opened, read-only, and
// nothing is created, marked or brought to the lock's mode. `unavailable`
// when there is no lock file (no writer ever ran) or it cannot be opened.
[[nodiscard]] state_lock take_state_lock_read_only(int wait_ms);
// Who holds a lock that timed out, for a message: the holder, or "another
// program" when the kernel does not tell.
std::string describe_lock_holder(const state_lock& lock);

// ---- Leftovers of writers cut short (writer_leftovers.cpp) ----

// True for the temporary name the atomic replacement of `base` makes in its
// directory: "." base "." and the writer's process id (one to ten digits) or,
// when that name was taken, six letters or digits.
bool is_replacement_leftover(std::string_view name, std::string_view base);
// True for a link maker's temporary link name: ".link-" and a process id.
bool is_link_leftover(std::string_view name);
// Removes what writers killed part-way left behind in /etc, /etc/X11/Xinput,
// k_state_dir and k_seats_dir: only names of those exact shapes, and only
// files and links. Call it holding the lock. Returns how many were removed.
int remove_writer_leftovers();

// ---- Memory of absent confirmed devices (remembered_file.cpp) ----

// A confirmed device the kernel did not list in a later run: its kind, USB
// path and station, kept until it comes back or its station is given away.
struct remembered_entry {
  std::int32_t type = 0;
  std::int32_t screen = 0;
  char path[k_path_size] = {};
  bool operator==(const remembered_entry&) const = default;
};
// In file order: the oldest first. At most k_max_remembered entries.
using remembered_list = std::vector<remembered_entry>;
inline constexpr std::size_t k_max_remembered = 64;

// One line "kbd 2 usb-0000:00:1d.0-1.1/input0" (no newline); nothing when
// the kind, the station or the path cannot be read.
std::optional<remembered_entry> parse_remembered_line(std::string_view line);
// Every readable line of the text; past k_max_remembered, the oldest go.
remembered_list parse_remembered(std::string_view text);
// The whole text of the memory file; empty when nothing is remembered.
std::string format_remembered(const remembered_list& list);
// The memory file as read, a symbolic link at its name refused.
file_text read_remembered_file();
// The memory file's text as it was read; nothing when there is none, and a
// refused file is named on standard error as read_whole_file names it.
std::optional<std::string> read_remembered_text();
// Replaces the memory file with `list` when its text differs from `old_text`
// (the file as read), removes it when nothing is left, and leaves it alone
// otherwise. 0, or -1 when it cannot be written (logged).
int update_remembered_file(const std::optional<std::string>& old_text,
                           const remembered_list& list);
// Drops the memory of the device of `type` on `screen`; true when one went.
bool forget_remembered(remembered_list& list, int type, int screen);
// Drops the memory of every station outside 0 to station_count - 1 and
// returns what went, in file order.
remembered_list forget_remembered_past(remembered_list& list,
                                       int station_count);

// ---- Devices that joined their station by its hub (remembered_file.cpp) ----

// A device whose station comes from the station hub it hangs from, not from
// a person: the hub inheritance confirmed it. Held as remembered_entry holds
// one, its kind, the station it joined and its USB path; the lines are those
// of the memory file. The device keeps its entry while it follows its hub
// (provisional meanwhile, when the hub serves no station); a person's
// confirmation or unconfirmation (assign, unassign, identify, import) ends
// it.
using joined_list = std::vector<remembered_entry>;
inline constexpr std::size_t k_max_joined = 64;
// Every readable line of the text; past k_max_joined, the oldest go.
joined_list parse_joined(std::string_view text);
// The whole text of the file; empty when no device is listed.
std::string format_joined(const joined_list& list);
// The file's text as it was read; nothing when there is none, and a refused
// file (a symbolic link at its name, no regular file) is named on standard
// error as read_whole_file names it.
std::optional<std::string> read_joined_text();
// As update_remembered_file, for k_joined_path.
int update_joined_file(const std::optional<std::string>& old_text,
                       const joined_list& list);
// True when `list` holds `device` (its kind at its path), whatever station
// the entry gives.
bool is_joined(const joined_list& list, const usbinput_entry& device);
// Drops every entry of the device of `type` at `path`, whatever its station;
// true when one went.
bool end_joined(joined_list& list, int type, std::string_view path);

// ---- A desk moves whole (hub_followers.cpp) ----

// Which unconfirmed devices the hubs place: every one, as a run places
// them, or only those that follow their hub, as a person's change of the
// stations does (the others wait for the next run, as they always have).
enum class hub_joining { every_device, followers };
// What a placement by hubs did, by table index.
struct hub_placement {
  std::vector<std::size_t> released;  // followers given back their number
  std::vector<std::size_t> joined;    // confirmed by the hub inheritance
};
// The hub inheritance, with the devices that joined their station by a hub
// following that hub. First every confirmed device other than a keyboard
// that `marks` lists is provisional again (its number stays) when the
// nearest line of `lines` above it serves another station or no line is
// above it: its hub went to another station, or to none. Then the
// unconfirmed devices `joining` names (every one, or those `marks` lists)
// join the station of their hub in force, as inherit_screenNum_from_usbhub
// places them over `lines` pruned by sync_usbhub (left in `in_force`).
// `lines` is the hub table as read, head first. `marks` is asked for only
// when a device may follow its hub, the inheritance confirmed one, or only
// the followers join; each joined device's entry gives its new station.
hub_placement place_by_hubs(std::span<usbinput_entry> table,
                            const usbhub_list& lines, usbhub_list& in_force,
                            const std::function<joined_list&()>& marks,
                            hub_joining joining = hub_joining::every_device);
// The joined devices of `placement` as entries of `marks`, with the
// stations they have in `table` now; a released device keeps its entry.
void note_placement(joined_list& marks, std::span<const usbinput_entry> table,
                    const hub_placement& placement);

// ---- Display process finder (process_finder.cpp) ----

// What the finder logs for one process, given the bytes of its command-line
// file: nothing when the text of the first piece (the program name) does not
// contain pattern; else "Found process with same name" and the pieces after.
std::list<std::string> report_cmdline(std::string_view cmdline,
                                      std::string_view pattern);
// Logs the pattern, then each process whose program name contains it, in the
// start-up log. It only reports: no process is signalled.
void killProcessByDpy(std::string_view pattern);

}  // namespace station
