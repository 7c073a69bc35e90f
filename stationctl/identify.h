// identify: a device is placed on a station by using it. What counts as
// using a device of each kind, which devices are watched for a kind, and the
// wait itself, which holds nothing: the tables are read again, and the
// device assigned, only once its input has arrived.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "result.h"
#include "stationutils.h"
#include "table_rules.h"

namespace station::ctl {

// ---- What counts as input (input_events.cpp) ----

// Bytes read from one event node that make no whole record yet, and what
// the touch report being gathered has shown so far.
struct input_stream {
  std::string pending;
  bool report_has_position = false;
  bool report_releases = false;
};

// True when the records among `bytes` show a device of `type` being used:
// a key pressed (keyboard, barcode reader, card reader: a scan or a swipe is
// a burst of presses), the mouse moved or a button pressed, the screen
// touched (a button such as BTN_TOUCH pressed, or a position in a report
// that releases nothing). Releases, autorepeats and zero motion never count.
// A trailing part record waits for the rest.
bool take_device_input(input_stream& stream, int type, std::string_view bytes);

// ---- Kinds and texts (identify_plan.cpp) ----

// `--kind any`: the device that sends input decides, by its own kind.
inline constexpr int k_any_kind = 0;

// The type of a --kind name (a link's kind name, or "any").
std::optional<int> parse_identify_kind(std::string_view name);
// The names --kind accepts, keyboard first.
std::vector<std::string> identify_kind_names();
// Added to the prompt when devices of the kind are not listened to.
inline constexpr char k_confirmed_elsewhere_note[] =
    " (devices confirmed on another station are not listened to; use assign "
    "to move one)";
// What the person is asked to do: "Press a key on the keyboard".
std::string identify_prompt(int type, int station);
// What was heard: "key pressed on /dev/input/event3".
std::string identify_heard(int type, std::string_view node);
// Why the wait ended without input: "no key was pressed within 30 s".
std::string identify_timed_out(int type, int timeout_seconds);
// The kind in a sentence: "keyboard", "touch screen", "card reader".
std::string_view kind_noun(int type);

// The node identify reads for a device: its event node, for every kind.
std::string event_node(const usbinput_entry& entry);
// The table entries of a kind (every kind 1 to 5 for k_any_kind).
std::vector<std::size_t> devices_of_kind(std::span<const usbinput_entry> table,
                                         int type);
// The devices of a kind that identify listens to for `station`: every one
// but those confirmed on another station, which only assign moves, so that
// someone typing at their own station cannot give their device away.
std::vector<std::size_t> devices_to_watch(std::span<const usbinput_entry> table,
                                          int type, int station);
// True when the entry is confirmed on a station other than `station`.
bool is_confirmed_elsewhere(const usbinput_entry& entry, int station);
// The entry that is the device seen before: same kind, USB path and event
// node. Nothing when the table no longer holds it.
std::optional<std::size_t> find_same_device(
    std::span<const usbinput_entry> table, const usbinput_entry& seen);

// ---- Waiting (input_wait.cpp) ----

enum class watch_role { candidate, skip_key };
struct watch_target {
  usbinput_entry device;
  watch_role role = watch_role::candidate;
};
// Opens the event node of every target (a node that cannot be opened is
// noted on `err` and passed over), calls `ready` once a candidate's node is
// open, and waits, at most `timeout_seconds`, for the first input a
// candidate's kind counts, or a key press on a skip target: that target; or
// why the wait ended without one (the time ran out, nothing left to read).
// Takes no lock and writes nothing.
result<watch_target> wait_for_device_input(
    std::span<const watch_target> targets, int wanted_type, int timeout_seconds,
    const std::function<void()>& ready, std::ostream& err);

// ---- Placing (identify.cpp) ----

// The whole read-decide-write phase of one identified device, run only
// after its input arrived: reads the station count, /etc/usbinput and
// /etc/usbhub again, finds the device seen there and in the kernel's
// listing, and assigns it to `station` as assign does. The exit status;
// a device no longer found changes nothing.
int assign_identified_device(const usbinput_entry& seen, int station,
                             link_choice links, std::ostream& out,
                             std::ostream& err);

// identify's exit status: 0 placed (every kind with --all), 1 failed.
int run_identify(const cli_request& request, std::ostream& out,
                 std::ostream& err);

}  // namespace station::ctl
