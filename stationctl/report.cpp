/*
 * Writes stationctl's failure messages to the given stream: report_failure prefixes and escapes
 * one line, fail_with also returns the failure exit code.
 */
#include "report.h"

#include <ostream>

#include "cli.h"
#include "station_text.h"
#include "stationutils.h"

namespace station::ctl {

void report_failure(std::ostream& err, std::string_view message) {
  err << "stationctl: " << escape_for_terminal(message) << "\n";
}

int fail_with(std::ostream& err, std::string_view message) {
  report_failure(err, message);
  return k_exit_failed;
}

void report_unreadable(std::ostream& err, const char* path,
                       std::string_view why) {
  // No "stationctl: " prefix is added here; the text is format_unreadable's alone.
  err << format_unreadable(path, why);
}

}  // namespace station::ctl
