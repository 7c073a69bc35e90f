// stationctl check: what an administrator should look at, one line per
// problem, and a one-line outcome that the boot unit leaves in the journal.
// The judgement is a plain function on what status reads and on the texts
// of the configuration files.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"
#include "display_manager.h"
#include "seats.h"
#include "status.h"

namespace station::ctl {

// A configuration file as check found it.
struct config_file_text {
  std::string path;
  bool present = false;
  std::optional<std::string> text;  // nothing: present but unreadable
};

struct check_inputs {
  // The text of /etc/X11/stations; the count is its number when it has one.
  std::string stations_text;
  status_model model;
  int unreadable_hub_lines = 0;
  std::vector<config_file_text> vendor_tables;  // override table, blacklist
  // While the stations are seats: what the login manager says of the seat
  // of each station, by station; empty when it keeps no seat files.
  std::vector<login_seat> login_seats;
  int unreadable_screen_lines = 0;
  // While the stations are seats and LightDM is installed: its setting.
  std::optional<lightdm_setting> lightdm;
};

struct check_problem {
  check_problem(std::string kind_key, std::string text,
                std::optional<int> of_station = std::nullopt,
                std::optional<std::string> of_device = std::nullopt)
      : kind(std::move(kind_key)),
        message(std::move(text)),
        station(of_station),
        device(std::move(of_device)) {}

  std::string kind;  // a stable key for scripts: "keyboard", "link", ...
  std::string message;
  std::optional<int> station;         // the station it concerns, if one
  std::optional<std::string> device;  // the device's USB path, if one
};
// Every kind a problem can have, for outputs that list each kind even when
// no problem has it.
inline constexpr std::string_view k_problem_kinds[] = {
    "stations", "config", "placeholders", "keyboard",   "mouse",
    "desk",     "link",   "kernel",       "unlisted",   "remembered",
    "seat",     "screen", "display-manager"};
struct check_report {
  std::vector<check_problem> problems;
  int stations = 0;
  int confirmed_keyboards = 0;
  int confirmed_mice = 0;
  // Some station has a keyboard or a mouse whose link points at it: the
  // stations can be used, whatever else is wrong.
  bool usable = false;
  std::string summary;  // one line, no line end
};

// Every problem of the layout and the configuration, in the order a person
// reads them: configuration files, stations, links, desks split over two
// stations, seats, devices.
check_report check_layout(const check_inputs& in);

// One line per problem, then the summary.
std::string render_check_text(const check_report& report);
// The JSON document of `check --json`, newline-terminated.
std::string render_check_json(const check_report& report);
// For the journal (`check --journal`): the summary first, then one line per
// problem, each with the priority prefix journald reads from a unit's
// output: notice when all is well, warning for a problem, error when the
// stations cannot be used.
std::string render_check_journal(const check_report& report);
// The outcome as metrics in the text format of a node exporter's textfile
// collector; nothing but the readability of the tables when there is no
// report. `now` is the time of the check in seconds.
std::string render_check_metrics(const check_report* report, long long now);

// The journal's priority prefixes (sd-daemon(3)).
inline constexpr std::string_view k_journal_error = "<3>";
inline constexpr std::string_view k_journal_warning = "<4>";
inline constexpr std::string_view k_journal_notice = "<5>";

// Reads what status reads, and the vendor tables, and judges them: 0 all
// well, 1 problems found, 2 the tables cannot be read (check_run.cpp).
// With --journal: 0 while the stations can be used, 3 when they cannot, 2
// when the tables cannot be read; a unit that runs it fails on the last two.
// Not 1 when they cannot: the boot unit counts 1 as success (a complete run
// of stationinput), for every command it runs.
inline constexpr int k_exit_unusable = 3;
int run_check(const cli_request& request, std::ostream& out, std::ostream& err);

}  // namespace station::ctl
