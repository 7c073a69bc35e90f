// stationhotplug: follows plugged and unplugged input devices while the
// stations run. One resident watcher listens to udev for the event and
// mouse nodes of subsystem input; when the events settle it runs
// `stationinput -r`, and `xsignal` when a link under /etc/X11/Xinput
// changed. The decisions are plain functions, declared first; the files,
// the programs and the loop come last.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stationutils.h"

namespace station::hotplug {

// Before each run the watcher waits until no event has come for
// k_quiet_period. One hub enumerates its devices one after the other, some
// 100 to 150 ms apart, and a device's several nodes arrive within a few ms:
// 200 ms of quiet takes a whole hub into one run, and a single plug is
// followed within a quarter of a second. The first run waits
// k_longest_wait at most, so that a long burst does not hold every link
// back for more than about a second. A run that follows, because events
// came during the one before, waits for the burst's end: a whole
// k_follow_up_quiet_period without an event (on a loaded or emulated
// machine a hub's devices come up to half a second apart, and a 200 ms gap
// is no end), up to k_longest_follow_up_wait, so that a burst costs two
// runs at most however long it lasts.
inline constexpr std::chrono::milliseconds k_quiet_period{200};
inline constexpr std::chrono::milliseconds k_longest_wait{1000};
inline constexpr std::chrono::milliseconds k_follow_up_quiet_period{1000};
inline constexpr std::chrono::milliseconds k_longest_follow_up_wait{10000};

// A run that finds the tables locked by another writer (stationinput waits
// 10 s for the lock, then ends with 75 and changes nothing) is made again
// k_locked_out_pause later, as long as the watcher has been locked out for
// less than k_locked_out_bound in all, counted from the end of the first:
// seven runs of 10 s each, some 75 s. Then it says so in the journal, keeps
// the events pending, and tries again at the next event or
// k_locked_out_retry_later on.
inline constexpr std::chrono::milliseconds k_locked_out_pause{1000};
inline constexpr std::chrono::milliseconds k_locked_out_bound{60000};
inline constexpr std::chrono::milliseconds k_locked_out_retry_later{300000};

// ---- Decisions (decisions.cpp) ----

// True for the nodes whose events move links: eventN and mouseN.
bool is_watched_node(std::string_view sysname);

// Which run is due: the first after a quiet spell, or one that follows
// because events arrived during the run before (or it was locked out).
enum class run_turn { first, follow_up };

// How much longer the watcher waits before a run, given the time since the
// last event and how long it has waited already: the rest of the turn's
// quiet period, cut to the turn's cap. Zero: the run begins now. A negative age
// (the clock was set back) counts as an event just now.
std::chrono::milliseconds quiet_left(std::chrono::milliseconds since_event,
                                     std::chrono::milliseconds waited,
                                     run_turn turn);

// What the watcher does after a run was locked out, having been locked out
// for `locked_out` in all (from the end of the first such run): try again
// after `retry_in`; `gave_up` once the bound is spent.
struct locked_out_plan {
  std::chrono::milliseconds retry_in;
  bool gave_up;
};
locked_out_plan plan_after_locked_out(std::chrono::milliseconds locked_out,
                                      std::chrono::milliseconds bound,
                                      std::chrono::milliseconds pause,
                                      std::chrono::milliseconds retry_later);

// The links under /etc/X11/Xinput: name -> target.
using link_map = std::map<std::string, std::string>;
// True when a link was made, removed or points elsewhere: the display
// server must be told.
bool links_changed(const link_map& before, const link_map& after);

// What changed between two sets of links, in words, one phrase per link of
// a kind and station in name order: "mouse of station 2 is now
// /dev/input/mouse5", "keyboard of station 0 absent" (", remembered" when
// `remembered` holds that kind and station), "touch of station 12 no longer
// linked". Names of no kind and station are passed over.
std::vector<std::string> describe_link_changes(
    const link_map& before, const link_map& after,
    std::span<const remembered_entry> remembered);
// The one journal line of a run that changed something: the phrases joined
// by "; ", with a newline. Empty for no phrase.
std::string format_story_line(std::span<const std::string> phrases);

// The input nodes the kernel has now (eventN and mouseN under
// /sys/class/input), each with the Phys of its device; empty Phys when it
// cannot be read.
using node_map = std::map<std::string, std::string>;
// True when the kernel's nodes differ from what the device table holds, so
// that a run is owed at start: a device of the table whose node is gone or
// belongs to another device now, or a USB device (Phys "usb-...") whose
// location the table lacks. Other devices the table lacks (a power button,
// a device of no kind) are never taken, and ask for no run.
bool kernel_differs_from_table(const node_map& nodes,
                               std::span<const usbinput_entry> table);

// ---- The files and the programs (system.cpp) ----

// The links under /etc/X11/Xinput as they are now.
link_map read_links();
// The input nodes under /sys/class/input as they are now.
node_map read_input_nodes();
// True when kernel_differs_from_table says so for the files as they are,
// or when the table cannot be read (a run then says why).
bool startup_run_owed();
// Tells the service manager that the watcher is ready (READY=1 on
// $NOTIFY_SOCKET); nothing without one. False, said on standard error, when
// the message could not be sent.
bool notify_ready();

// The programs a run starts, by absolute path.
struct run_programs {
  std::string stationinput;
  std::string xsignal;
};

// ---- The watcher (watcher.cpp) ----

// Where events come from: udev's monitor in the service, a pipe in tests.
class event_source {
 public:
  virtual ~event_source() = default;
  // Readable (poll) when events wait.
  virtual int fd() const = 0;
  // What one take found: the node names of the events read, whether events
  // were lost (the socket overflowed: some came that cannot be named),
  // whether the source has ended (no more events will come) and whether it
  // failed (it ended with an error, said on standard error).
  struct batch {
    std::vector<std::string> nodes;
    bool lost = false;
    bool ended = false;
    bool failed = false;
  };
  // Takes every event waiting, without blocking.
  virtual batch take() = 0;
};

// Events as lines read from `fd`, made non-blocking: the node of each event,
// or "!lost" for events that could not be named; the end of the file ends
// the events. Tests and benchmarks feed the watcher with it.
std::unique_ptr<event_source> open_line_source(int fd);

// The timings of the watcher; the defaults are the service's.
struct watch_timing {
  std::chrono::milliseconds locked_out_pause = k_locked_out_pause;
  std::chrono::milliseconds locked_out_bound = k_locked_out_bound;
  std::chrono::milliseconds locked_out_retry_later = k_locked_out_retry_later;
};

// Follows `source` until SIGTERM or SIGINT (a run at work is waited for),
// or until the source ends and nothing is pending any more. Decides first
// whether startup_run_owed(), then says READY=1, then makes that run. 0; 1
// when the source
// failed or the watcher cannot wait for events or signals (said on
// standard error).
int watch(event_source& source, const run_programs& programs,
          const watch_timing& timing = {});

}  // namespace station::hotplug
