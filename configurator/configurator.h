// The configurator of stationinput: the process-wide state of one run and
// the operations that classify, discover and carry devices over.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forgery_check.h"
#include "stationutils.h"
#include "table_rules.h"

namespace station {

// One line of the override table or the blacklist.
struct inputtable_entry {
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  std::int32_t type = 0;
};
// Head first: the file's last line is met first.
using inputtable_list = std::list<inputtable_entry>;

// What a device block's capabilities ("B: EV=") say of key events.
enum class key_events {
  unlisted,  // no readable EV line: the handlers alone decide
  present,
  absent,  // no keys: a keyboard handler makes no keyboard
};

// The facts of one kernel device block while it is read.
struct input_device {
  std::uint8_t type = 0;
  std::int32_t mouse = 0;
  std::int32_t event = 0;
  std::int32_t bus = 0;
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  std::uint32_t version = 0;
  std::int32_t level = 0;
  std::int32_t interface = 0;
  char phys[k_path_size] = {};
  key_events keys = key_events::unlisted;
};

// The whole state of one run; main owns the one instance.
struct configurator_state {
  device_table usb_input{};
  int deviceNum = 0;
  device_table tmp_usb_input{};
  int tmp_deviceNum = 0;

  int kbdNum = 0, mouseNum = 0, barNum = 0, magNum = 0, tchNum = 0;
  int total_kbd = 0, total_mse = 0;
  int total_station = 0;
  int assigned_station = 0, assigned_kbd = 0, assigned_mse = 0;

  std::uint8_t runtime_conf = 0;
  std::uint8_t update_usbinput = 1;
  const char* ProgramName = nullptr;

  input_device input_dev{};
  inputtable_list usbtable_head;   // the override table
  inputtable_list blacklist_head;  // the blacklist
  usbhub_list usbhub_head;         // the pruned hub list of step 6a
  usbhub_list usbhub_read;         // /etc/usbhub as read, before pruning
  // The memory of confirmed devices absent in an earlier run, as read; the
  // carry-over consults it after the previous table.
  remembered_list remembered;
  // The devices that joined their station by its hub, read only when a run
  // needs them (joined_read); joined_text is the file as read, nothing when
  // there was none.
  joined_list joined;
  std::optional<std::string> joined_text;
  bool joined_read = false;
  bool joined_changed = false;

  std::span<usbinput_entry> devices() {
    return {usb_input.data(), static_cast<std::size_t>(deviceNum)};
  }
  std::span<const usbinput_entry> devices() const {
    return {usb_input.data(), static_cast<std::size_t>(deviceNum)};
  }
  std::span<const usbinput_entry> previous() const {
    return {tmp_usb_input.data(), static_cast<std::size_t>(tmp_deviceNum)};
  }
};

// ---- Vendor tables and classification (classification.cpp) ----

// An unsigned hexadecimal number read as "%X" reads it: white space skipped,
// an optional sign, an optional 0x or 0X, digits in either case (a lone "0x"
// reads as 0). Saturates at the 32-bit limit; nothing when no digit stands.
struct scanned_hex {
  std::uint32_t value;
  std::size_t end;
};
std::optional<scanned_hex> scan_hex(std::string_view text, std::size_t pos = 0);

// The handler names of one handler line as the classifier takes them.
struct handler_scan {
  // Ten slots and the slot after the tenth, which always reads as empty;
  // 1 keyboard, 2 mouse, 65 event, 66 other, 0 unused.
  std::array<std::uint8_t, 11> slots{};
  std::optional<std::int32_t> mouse;  // number of the last mouse handler
  std::optional<std::int32_t> event;  // number of the last event handler
  std::vector<std::string> nodes;     // "mouse0", "event3": each one taken
};
// A device without key events gets no keyboard slot: its keyboard handlers
// are passed over like the helper handlers.
handler_scan scan_handlers(std::string_view line,
                           key_events keys = key_events::unlisted);
// What a line of a device block says of key events: present or absent for
// a "B: EV=" line whose value is hexadecimal words (the kernel's bitmap,
// most significant word first; key events are bit 1, EV_KEY, of the last),
// unlisted for any other line and for a value that cannot be read.
key_events parse_key_events(std::string_view line);

// One table line read with "%X %X %X"; nothing when the line is skipped.
std::optional<inputtable_entry> parse_inputtable_line(std::string_view line);
// Puts each taken line of text in front of list.
void parse_inputtable(std::string_view text, inputtable_list& list);
// 0 when the file was read, 1 when it cannot be opened (list untouched).
int load_inputtable(const char* path, inputtable_list& list);
// Classifies input_dev from its handler line (a newline, if any, ends it)
// and its key events.
void get_devtype(configurator_state& state, std::string_view line);
void free_inputtables(configurator_state& state);

// ---- Discovery (discovery.cpp) ----

void init_input_dev(configurator_state& state);

// Reads the whole kernel listing into usb_input; pure apart from the
// refusal lines it appends to `notes` (one line each, for standard error).
// Only the nodes of devices that could be taken are looked up: none past
// the 64th taken device unless it names a node of one before it.
void discover_devices(configurator_state& state, std::string_view listing,
                      sysfs_lookup& sysfs, std::string& notes);
void discover_devices(configurator_state& state, std::string_view listing,
                      const sysfs_input_view& sysfs, std::string& notes);
// 1 after the whole list was read; -1 when the run must end with status 1
// (its message, if any, is already on standard error).
int ConfigFromDevices(configurator_state& state);

// The devices of the kernel's listing as a run takes and numbers them
// (before its mice are paired), and the line for standard error of each one
// refused or dropped.
struct listed_devices {
  std::vector<usbinput_entry> devices;
  std::string notes;
};
// The one entry for what the kernel lists now, for those who only look
// (stationctl status and check): the listing classified with the override
// table and the blacklist as given (nothing: no such table), each node
// checked against sysfs as a run checks it. Nothing is read but sysfs.
listed_devices classify_listing(std::string_view listing,
                                const std::optional<std::string>& overrides,
                                const std::optional<std::string>& blacklist);

// ---- Mouse pairing (mouse_pairing.cpp) ----

// Gives every mouse the station of a keyboard of its own USB device.
void pair_mice(configurator_state& state);

// ---- Carry-over (carry_over.cpp) ----

// Step 1 alone: devices found again take their previous station.
void carry_over_previous(configurator_state& state);
// Devices that the previous table does not hold but the memory does take
// their remembered station back, confirmed, by the same exchange; unless a
// confirmed device of their kind holds that station now.
void restore_remembered(configurator_state& state);
// The memory after this run's decisions: a confirmed device of the previous
// table that the kernel no longer lists is remembered; a device listed again
// or a station that has a confirmed device of the kind ends an entry.
remembered_list next_remembered(const configurator_state& state);
// What the memory holds until the device table is replaced: everything of
// `next` and every entry of `old` that it lacks, so that a cut run loses
// nothing.
remembered_list merge_remembered(const remembered_list& old,
                                 const remembered_list& next);
// The devices that joined their station by its hub, read into the state
// once.
joined_list& load_joined(configurator_state& state);
// Counts the confirmed keyboards and mice.
void count_assigned(configurator_state& state);
void CompareStructure(configurator_state& state);

// ---- Main-device inheritance (main_dev_inheritance.cpp) ----

void inherit_screenNum_from_main_dev(configurator_state& state,
                                     std::uint8_t type);

// ---- The run (run.cpp) ----

enum class options_status { ok, usage };
// Reads the arguments after the program name into the two flags.
options_status parse_options(configurator_state& state, int argc,
                             char* const* argv);

// What a run decides before it writes anything; the device table it
// decided is the state's (state.devices()).
enum class run_kind {
  first,  // /etc/usbinput is not there at all
  again,  // over the previous run's table
};
// The memory of absent devices through a run that writes the table.
struct remembered_decision {
  std::optional<std::string> text;  // the file as read; nothing when none
  remembered_list merged;           // held while the table is replaced
  remembered_list next;             // held once the table is replaced
};
struct run_decision {
  run_kind kind = run_kind::first;
  std::string previous_text;  // /etc/usbinput as read; empty on a first run
  // Every link the run makes, each with its final target; nothing when
  // the links are left alone (-u over a previous table).
  std::optional<link_plan> links;
  // Set over a previous table when the table is written; a first run
  // removes the memory instead, and -u leaves it alone.
  std::optional<remembered_decision> remembered;
  configstat_counts counts{};
};
// The decision of a run, or the exit status of a run that stops before it
// changes anything (its message, if any, is already on standard error).
struct decided_run {
  std::optional<run_decision> decision;
  int status = 0;
};
// Reads the station count, the vendor tables, the kernel's listing, the
// previous table, the memory and the hub table, and decides; writes
// nothing. What a run says about what it read goes to standard error.
decided_run decide_run(configurator_state& state);
// Writes what was decided, in the run's order: the process exit status.
int write_run(configurator_state& state, const run_decision& decision);
// Steps 3 to 9 of a run under the writers' lock: the process exit status.
int run_stationinput(configurator_state& state);

}  // namespace station
