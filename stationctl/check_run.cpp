// stationctl check: reads what status reads, and the vendor tables, and
// judges them. Status 0 when all is well, 1 with problems, 2 when the
// station count or the device table cannot be read.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <ostream>

#include "check.h"
#include "layout_files.h"
#include "report.h"
#include "screens.h"
#include "status_files.h"

namespace station::ctl {
namespace {

// Presence is judged with lstat, so a symbolic link counts as present even when its target is
// gone. Only a present file is read, so an absent file and an unreadable one both leave text
// empty, and check tells them apart by present.
config_file_text read_config_file(const char* path, std::ostream& err) {
  config_file_text file;
  file.path = path;
  struct stat st {};
  file.present = ::lstat(path, &st) == 0;
  if (file.present)
    file.text = read_optional_file(path, err);
  return file;
}

// Writes the metrics file of --textfile, if asked; false (and said) when it
// could not be replaced.
bool write_metrics(const cli_request& request, const check_report* report,
                   std::ostream& err) {
  // Without --textfile there is nothing to write, which counts as written, so the outcome does not
  // turn to failure.
  if (request.textfile.empty())
    return true;
  const std::string text =
      render_check_metrics(report, static_cast<long long>(::time(nullptr)));
  const replace_outcome written =
      replace_file_with_error(request.textfile.c_str(), text);
  if (written.status == replace_status::ok)
    return true;
  // A metrics file that cannot be replaced does not make the stations unusable, so in the journal
  // it is only a warning.
  if (request.journal)
    err << k_journal_warning;
  report_failure(err, "cannot write " + request.textfile + ": " +
                          std::strerror(written.error));
  return false;
}

// Used when the station count or the device tables cannot be read. The metrics are still written,
// with no report, so the collector records the unreadable tables. The result is k_exit_unreadable
// in both modes, with or without --journal.
int cannot_read(const cli_request& request, std::ostream& err,
                const std::string& why) {
  if (request.journal)
    err << k_journal_error;
  report_failure(err, why);
  write_metrics(request, nullptr, err);
  return k_exit_unreadable;
}

// The status: whether problems were found, or, for the journal, whether the
// stations can be used at all.
int outcome(const cli_request& request, const check_report& report,
            bool metrics_written) {
  // Problems and a failed metrics write are ignored here. For example, a station with only a
  // provisional but linked keyboard gives 0 with --journal and 1 without.
  if (request.journal)
    return report.usable ? k_exit_ok : k_exit_unusable;
  // Any problem, or a metrics file that could not be replaced, gives 1.
  return report.problems.empty() && metrics_written ? k_exit_ok : k_exit_failed;
}

}  // namespace

int run_check(const cli_request& request, std::ostream& out,
              std::ostream& err) {
  check_inputs in;
  // The lock lives to the end of run_check, so every read below and the judgement happen while it
  // is held.
  const state_lock reading = lock_for_reading();
  const result<std::string> stations = read_needed_file(k_stations_path);
  if (!stations)
    return cannot_read(request, err, stations.error());
  in.stations_text = *stations;
  status_files files;
  // A count that is no number, or is negative, becomes 0 stations; for "three\n" no station is
  // judged. The whole text is kept in in.stations_text, so check_layout can still report the bad
  // count.
  files.tables.station_count =
      std::max(parse_station_count(in.stations_text).value_or(0), 0);
  if (const result<void> read = read_device_tables(files.tables, err); !read)
    return cannot_read(request, err, read.error());
  in.unreadable_hub_lines = files.tables.unreadable_hub_lines;
  in.vendor_tables = {read_config_file(k_override_table_path, err),
                      read_config_file(k_blacklist_path, err)};

  // The links, and below the login seats, are read for station_count stations, so a count of 0
  // reads none of them.
  files.links = read_links(files.tables.station_count);
  files.configstat = read_configstat(err);
  files.seats = read_seat_export();
  // Seats and LightDM are judged only while the stations are exported as seats; otherwise
  // login_seats stays empty and lightdm unset.
  if (files.seats == seat_export::on) {
    in.login_seats = read_login_seats(files.tables.station_count);
    in.lightdm = read_lightdm_setting();
  }
  // The screens file is optional, and graphics cards are read only when it exists.
  if (const std::optional<std::string> text =
          read_optional_file(k_screens_path, err)) {
    screen_table screens = parse_screens(*text);
    files.tables.screens = std::move(screens.screens);
    in.unreadable_screen_lines = screens.unreadable_lines;
    files.cards = read_graphics_cards();
  }
  if (const std::optional<std::string> text = read_remembered(err))
    files.tables.remembered = parse_remembered(*text);
  status_inputs status = status_inputs_of(files);
  // `now` outlives the span taken of it, since both last until the return. When the kernel's
  // listing cannot be read, status.kernel stays unset and check reports a "kernel" problem
  // instead.
  const std::optional<std::vector<usbinput_entry>> now = discover_now(err);
  if (now)
    status.kernel = std::span<const usbinput_entry>(*now);
  in.model = build_status_model(status);

  const check_report report = check_layout(in);
  if (request.journal)
    out << render_check_journal(report);
  else
    out << (request.format == status_format::json ? render_check_json(report)
                                                  : render_check_text(report));
  // The metrics are written after the report is printed, so a write failure shows on err after it.
  const bool metrics_written = write_metrics(request, &report, err);
  return outcome(request, report, metrics_written);
}

}  // namespace station::ctl
