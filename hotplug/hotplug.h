// stationhotplug: follows plugged and unplugged input devices while the
// stations run. The udev rule has each event numbered (`record`) and starts
// one instance of stationinput-hotplug@.service per number; the instance
// (`run`) runs `stationinput -r`, and `xsignal` when a link changed. Runs
// are coalesced: an instance whose event a run already saw does nothing.
// The decisions are plain functions, declared first; the files and the
// programs come last.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace station::hotplug {

// The hot-plug state, under /var/run: it starts afresh at every boot.
inline constexpr char k_hotplug_dir[] = "/var/run/stationinput";
// The number of the last event recorded, in decimal. Written under an
// exclusive lock on itself; udev records events in parallel workers.
inline constexpr char k_events_path[] = "/var/run/stationinput/events";
// The number of the last event a run began after. Locked exclusively by the
// one runner at work, for its whole life: runs never overlap.
inline constexpr char k_runs_path[] = "/var/run/stationinput/runs";

// Before each run the runner waits until no event has been recorded for
// k_quiet_period. One hub enumerates its devices one after the other, some
// 100 to 150 ms apart, and a device's several nodes arrive within a few ms:
// 200 ms of quiet takes a whole hub into one run, and a single plug is
// followed within a quarter of a second. The first run waits
// k_longest_wait at most, so that a long burst does not hold every link
// back for more than about a second; a run that follows waits for the
// burst's end (up to k_longest_follow_up_wait), so that a burst costs two
// runs at most however long it lasts.
inline constexpr std::chrono::milliseconds k_quiet_period{200};
inline constexpr std::chrono::milliseconds k_longest_wait{1000};
inline constexpr std::chrono::milliseconds k_longest_follow_up_wait{10000};

// ---- Decisions (decisions.cpp) ----

// An event number as the state files hold it: decimal digits, an optional
// newline. Nothing for anything else (empty, a sign, blanks, overflow).
std::optional<std::uint64_t> parse_event_number(std::string_view text);
// The text a state file holds for a number.
std::string format_event_number(std::uint64_t number);

// True when a run must follow: some event among those recorded so far
// (`latest`, and this instance's own `event`) came after the beginning of
// the last run (`ran`, the last event that run began after). A `ran` past
// every event means the numbers started afresh; a run is then due.
bool run_needed(std::uint64_t event, std::uint64_t ran, std::uint64_t latest);

// Which run of an instance is due: its first, or one that follows because
// events arrived during the run before.
enum class run_turn { first, follow_up };

// How much longer the runner waits before a run, given the time since the
// last event was recorded and how long it has waited already: the rest of
// the quiet period, cut to the turn's cap. Zero: the run begins now. A
// negative age (the clock was set back) counts as an event just now.
std::chrono::milliseconds quiet_left(std::chrono::milliseconds since_event,
                                     std::chrono::milliseconds waited,
                                     run_turn turn);

// The links under /etc/X11/Xinput: name -> target.
using link_map = std::map<std::string, std::string>;
// True when a link was made, removed or points elsewhere: the display
// server must be told.
bool links_changed(const link_map& before, const link_map& after);

// ---- The files and the programs (event_files.cpp, runner.cpp) ----

// Records one event: the next number, written to k_events_path; nothing
// when the state cannot be written (the reason is on standard error).
std::optional<std::uint64_t> record_event();

// The programs a run starts, by absolute path.
struct run_programs {
  std::string stationinput;
  std::string xsignal;
};
// The work of the instance for `event`: waits its turn, then runs until
// every event recorded has been seen by a run. 0, or 1 when a program could
// not be started or a run failed (said on standard error).
int run_for_event(std::uint64_t event, const run_programs& programs);

}  // namespace station::hotplug
