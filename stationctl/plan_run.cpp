// stationctl plan: decides a run of stationinput through the run's own
// decide_run, under the readers' lock, and compares the decision with the
// disk. It writes nothing at all, as root too: the lock is taken only on a
// lock file that is there, read-only, and no file, link, log or mark is
// made.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include "layout_export.h"
#include "layout_files.h"
#include "plan.h"
#include "report.h"
#include "screens.h"

namespace station::ctl {
namespace {

// The files a run reads and can go without. A run reads them as root: one
// that this user may not read would steer the run, not the plan.
constexpr const char* k_optional_inputs[] = {
    k_override_table_path, k_blacklist_path, k_usbhub_path, k_remembered_path};

// The plan cannot be made: a file it needs cannot be read, or what it
// foretells would stop before it changed anything.
int cannot_plan(std::ostream& err, std::string_view why) {
  report_failure(err, why);
  return k_exit_unreadable;
}

// Why the run cannot be planned from the files as this user reads them, or
// nothing: the files a run cannot go without, and any file it reads that is
// closed to this user.
std::optional<std::string> find_unreadable_input() {
  if (const result<int> count = read_station_count(); !count)
    return count.error();
  if (const result<std::string> listing = read_needed_file(k_devices_path);
      !listing)
    return listing.error();
  const file_text table = read_bounded_file(k_usbinput_path);
  if (table.status == read_status::refused)
    return std::string("cannot read ") + k_usbinput_path + ": " + table.why +
           " (a run would stop there and change nothing)";
  if (::geteuid() == 0)
    return std::nullopt;
  for (const char* path : k_optional_inputs) {
    if (::access(path, R_OK) != 0 && errno == EACCES)
      return std::string("cannot read ") + path + ": " + std::strerror(EACCES) +
             " (a run reads it as root)";
  }
  return std::nullopt;
}

bool plan_runtime(planned_run planned) {
  switch (planned) {
    case planned_run::boot:
      return false;
    case planned_run::runtime:
      return true;
    default:
      return placeholders_were_runtime();
  }
}

link_now read_name(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0)
    return {};
  if (S_ISLNK(st.st_mode))
    return {name_state::link, read_link_target(name).value_or("")};
  return {S_ISDIR(st.st_mode) ? name_state::directory : name_state::other, {}};
}

// What stands at each name of the links and in the status file.
plan_disk read_links_and_configstat(const std::optional<link_plan>& links) {
  plan_disk disk;
  if (links) {
    for (const link_plan_entry& link : links->links)
      disk.links.emplace(link.name, read_name(link.name));
  }
  file_text configstat = read_bounded_file(k_configstat_path);
  if (configstat.status == read_status::ok)
    disk.configstat_text = std::move(configstat.text);
  return disk;
}

// What the decided run would meet on disk.
plan_disk read_disk(const run_decision& decision) {
  plan_disk disk = read_links_and_configstat(decision.links);
  struct stat st {};
  disk.hubs_present = ::lstat(k_usbhub_path, &st) == 0;
  if (decision.kind == run_kind::first) {
    file_text memory =
        read_bounded_file(k_remembered_path, k_read_bound, link_rule::refuse);
    disk.memory_present = memory.status != read_status::missing;
    if (memory.status == read_status::ok)
      disk.memory_text = std::move(memory.text);
  }
  return disk;
}

int tell_plan(const cli_request& request, const run_changes& changes,
              std::ostream& out, std::ostream& err) {
  for (const std::string& name : changes.blocked_links)
    report_failure(err, name + " is a directory: a run cannot make that link");
  out << (request.format == status_format::json ? render_plan_json(changes)
                                                : render_plan_text(changes));
  return changes.empty() ? k_exit_ok : k_exit_failed;
}

}  // namespace

int run_plan(const cli_request& request, std::ostream& out, std::ostream& err) {
  if (!request.file.empty())
    return run_import_plan(request, out, err);
  const state_lock reading = take_state_lock_read_only(k_reader_wait_ms);
  if (const std::optional<std::string> why = find_unreadable_input())
    return cannot_plan(err, *why);
  const auto state = std::make_unique<configurator_state>();
  state->runtime_conf = plan_runtime(request.planned) ? 1 : 0;
  const decided_run decided = decide_run(*state);
  if (!decided.decision)
    return cannot_plan(err,
                       "a run of stationinput would stop here and "
                       "change nothing");
  run_changes changes = compare_run(*decided.decision, state->devices(),
                                    read_disk(*decided.decision));
  changes.runtime = state->runtime_conf != 0;
  return tell_plan(request, changes, out, err);
}

// Intended: the refusals are import's own, word for word, so that whoever
// plans an import learns what the import would say.
int run_import_plan(const cli_request& request, std::ostream& out,
                    std::ostream& err) {
  const result<exported_layout> layout = read_layout_file(request.file);
  if (!layout)
    return cannot_plan(err, layout.error());
  const state_lock reading = lock_for_reading();
  result<layout_tables> tables = load_layout_tables(err);
  if (!tables)
    return cannot_plan(err, tables.error());
  const std::vector<usbinput_entry> before(tables->table().begin(),
                                           tables->table().end());
  import_decision decided = decide_import(*layout, *tables);
  if (!decided.refusals.empty()) {
    for (const std::string& reason : decided.refusals)
      report_failure(err, reason);
    return cannot_plan(err, request.file +
                                " does not match this machine; import "
                                "would refuse it");
  }
  layout_change& change = decided.change;
  // As the import commits it: the desks below the file's hubs are placed
  // too.
  if (!change.empty())
    place_desks(tables->table(), tables->hubs, tables->devices_as_read,
                tables->joined, change, decided.first, k_import_joining);
  if (change.touches_hubs() && tables->unreadable_hub_lines > 0)
    return cannot_plan(err, std::string(k_usbhub_path) + " holds " +
                                std::to_string(tables->unreadable_hub_lines) +
                                " unreadable line(s); mend or remove them "
                                "first");
  const bool runtime = placeholders_were_runtime();
  import_effect effect{before, tables->table(), &change, {}, std::nullopt, {}};
  for (const screen_change& screen : change.screens)
    effect.screen_cards.push_back(card_at(screen.place));
  // As the import commits: the links and the status line are made again
  // unless it only ends the memory of absent devices or marks of desks.
  if (!change.devices.empty() || change.touches_hubs() ||
      !change.screens.empty()) {
    effect.links = plan_links(tables->table(), runtime);
    effect.counts = count_configstat(tables->table(), tables->station_count);
  }
  run_changes changes =
      compare_import(effect, read_links_and_configstat(effect.links));
  changes.runtime = runtime;
  return tell_plan(request, changes, out, err);
}

}  // namespace station::ctl
