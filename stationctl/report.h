// stationctl's one voice on standard error: every message a command writes
// about what went wrong goes through here, under the program's prefix.
#pragma once

#include <iosfwd>
#include <string_view>

namespace station::ctl {

// Writes "stationctl: " and the message, escaped for a terminal, on its own
// line.
void report_failure(std::ostream& err, std::string_view message);
// Writes the message as report_failure does; k_exit_failed, for the command
// to return.
int fail_with(std::ostream& err, std::string_view message);
// Names a file that is there but cannot be read, in the words a run of
// stationinput uses: "Error: Unable to read PATH: WHY".
void report_unreadable(std::ostream& err, const char* path,
                       std::string_view why);

}  // namespace station::ctl
