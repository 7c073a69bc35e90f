// stationctl check: what an administrator should look at, one line per
// problem, and a one-line outcome that the boot unit leaves in the journal.
// The judgement is a plain function on what status reads and on the texts
// of the configuration files.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "seats.h"
#include "status.h"

namespace station::ctl {

// check's status when the station count or the device table cannot be read.
inline constexpr int k_exit_unreadable = 2;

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
};

struct check_problem {
  std::string kind;  // a stable key for scripts: "keyboard", "link", ...
  std::string message;
};
struct check_report {
  std::vector<check_problem> problems;
  int stations = 0;
  int confirmed_keyboards = 0;
  int confirmed_mice = 0;
  std::string summary;  // one line, no line end
};

// Every problem of the layout and the configuration, in the order a person
// reads them: configuration files, stations, links, seats, devices.
check_report check_layout(const check_inputs& in);

// One line per problem, then the summary.
std::string render_check_text(const check_report& report);
// The JSON document of `check --json`, newline-terminated.
std::string render_check_json(const check_report& report);

// Reads what status reads, and the vendor tables, and judges them: 0 all
// well, 1 problems found, 2 the tables cannot be read (check_run.cpp).
int run_check(const cli_request& request, std::ostream& out, std::ostream& err);

}  // namespace station::ctl
