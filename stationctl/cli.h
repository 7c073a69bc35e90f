// The command line of stationctl: one subcommand and its arguments, parsed
// into a request that a command runs; the exit statuses every command uses.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "output.h"
#include "stationutils.h"

namespace station::ctl {

enum class command {
  status,
  lookup,
  assign,
  unassign,
  identify,
  check,
  seats,
  export_layout,
  import_layout,
  plan
};
// Whether a change remakes the links under /etc/X11/Xinput and then tells
// the display server (xsignal), remakes them only, or leaves them alone.
enum class link_choice { publish, publish_unsignalled, leave };
enum class status_format { text, json, tree };
// identify places one kind of device, or asks for every kind a station lacks.
enum class identify_scope { one_kind, all_kinds };
// lookup prints the station, STATION=N, or the station's seat for udev.
enum class lookup_format { plain, udev, seat };
// What `seats` does: makes each station a seat, ends that, or says which.
enum class seats_action { on, off, status };
// The run plan foretells: the kind of run the placeholder mouse links show
// (a boot run points them at /dev/null, a run with -r at /dev/input/null),
// or one of the two.
enum class planned_run { like_last, boot, runtime };

struct cli_request {
  command what = command::status;
  status_format format = status_format::text;
  lookup_format lookup = lookup_format::plain;
  link_choice links = link_choice::publish;
  std::string devpath;
  std::string device;
  std::string station;  // status's, when given: that station alone
  std::string file;     // import's FILE
  int timeout_seconds = 30;
  int identify_type = k_type_kbd;  // 0: any kind
  identify_scope scope = identify_scope::one_kind;
  // check: each line with its journal priority, and the unit's outcome as
  // the status; and a metrics file for a node exporter's textfile collector.
  bool journal = false;
  std::string textfile;
  seats_action seats = seats_action::status;
  planned_run planned = planned_run::like_last;
  legend_choice legend = legend_choice::shown;
  verbosity detail = verbosity::normal;
  bool operator==(const cli_request&) const = default;
};

inline constexpr int k_exit_ok = 0;
inline constexpr int k_exit_failed = 1;
inline constexpr int k_exit_usage = 2;
// check's and plan's status when a file they need cannot be read.
inline constexpr int k_exit_unreadable = 2;

// The request of a command line, or the exit status when it held a usage
// error (2) or asked for help (0); the message is then already written.
struct parsed_command_line {
  std::optional<cli_request> request;
  int exit_status = k_exit_ok;
};
parsed_command_line parse_command_line(int argc, const char* const* argv,
                                       std::ostream& out, std::ostream& err);

// The request of a command line so plain that it needs no parser: udev's
// lookups ("lookup DEVPATH", "lookup --udev DEVPATH", "lookup --seat
// DEVPATH", DEVPATH starting with "/") and a lone "status", "check", "check
// --journal" (the boot unit's) or "plan". It is the request
// parse_command_line makes of the same line; nothing for any other shape,
// which takes the parser and comes to the same outcome.
std::optional<cli_request> plain_command_line(int argc,
                                              const char* const* argv);

// Runs a request.
int run_request(const cli_request& request, std::ostream& out,
                std::ostream& err);

// The whole program: a plain command line at once, any other parsed, then
// run.
int run_stationctl(int argc, const char* const* argv, std::ostream& out,
                   std::ostream& err);

}  // namespace station::ctl
