// stationctl plan: what a run of stationinput would change now. The run's
// own decision (decide_run) is compared with what is on disk
// (plan_model.cpp) and told one line per change (plan_render.cpp); only
// run_plan (plan_run.cpp) reads files, and it writes none.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assignment.h"
#include "cli.h"
#include "configurator.h"
#include "screen_assignment.h"
#include "stationutils.h"

namespace station::ctl {

// ---- The comparison (plan_model.cpp) ----

// What stands at a link's name now.
enum class name_state { none, link, directory, other };
struct link_now {
  name_state state = name_state::none;
  std::string target;  // where a link points
};

// A link the run would make or point elsewhere.
struct link_change {
  std::string name;  // full path
  link_now before;
  std::string after;
};

// A row of /etc/usbinput, matched by kind and USB path.
enum class row_change_kind { added, removed, changed };
struct row_change {
  row_change_kind kind = row_change_kind::changed;
  usbinput_entry before;  // unset when added
  usbinput_entry after;   // unset when removed
};
// What changes in /etc/usbinput that no row tells.
enum class table_change {
  none,
  made,         // a first run with no device makes an empty table
  reordered,    // the rows follow the kernel's new order
  reformatted,  // lines that cannot be read, or not in the table's format
};

// A line of /etc/usbhub an import would record or drop.
enum class hub_change_kind { added, removed };
struct hub_change {
  hub_change_kind kind = hub_change_kind::added;
  usbhub_entry hub;
};

// A screen an import would give to a station or take from one, and the
// name of its card where sysfs tells it (card1; else empty).
struct screen_plan {
  screen_change change;
  std::string card;
};

enum class memory_change_kind { remembered, forgotten };
struct memory_change {
  memory_change_kind kind = memory_change_kind::remembered;
  remembered_entry entry;
};
// What changes in the memory file that no entry tells.
enum class memory_file_change { none, removed, rewritten };

struct run_changes {
  bool first_run = false;
  bool runtime = false;                    // the placeholders of a run with -r
  std::vector<link_change> links;          // in the order the run makes them
  std::vector<std::string> blocked_links;  // a directory stands there
  std::vector<row_change> rows;  // the new table's order, then removed
  table_change table = table_change::none;
  bool hubs_deleted = false;
  std::vector<hub_change> hubs;       // removed, then added
  std::vector<memory_change> memory;  // forgotten, then remembered
  memory_file_change memory_file = memory_file_change::none;
  // Devices an import leaves where their hub placed them, confirmed by
  // hand from then on; and whether the list of devices placed by their hub
  // is rewritten.
  std::vector<usbinput_entry> no_longer_joined;
  bool joined_rewritten = false;
  std::vector<screen_plan> screens;  // /etc/stationinput/screens, by import
  bool configstat_changes = false;
  std::optional<std::string> configstat_before;  // nothing: no readable file
  std::string configstat_after;

  bool empty() const {
    return links.empty() && rows.empty() && table == table_change::none &&
           !hubs_deleted && hubs.empty() && memory.empty() &&
           memory_file == memory_file_change::none &&
           no_longer_joined.empty() && !joined_rewritten && screens.empty() &&
           !configstat_changes;
  }
};

// What is on disk now, for the comparison.
struct plan_disk {
  // By full name, for every name the run makes; a name not here is none.
  std::map<std::string, link_now> links;
  bool hubs_present = false;  // /etc/usbhub is there
  // The memory as a first run meets it: whether its name is there, and its
  // text when it can be read. Over a previous table the run's own reading
  // counts.
  bool memory_present = false;
  std::optional<std::string> memory_text;
  std::optional<std::string> configstat_text;
};

// What the decided run would change against the disk; `table` is the
// device table the run decided.
run_changes compare_run(const run_decision& decision,
                        std::span<const usbinput_entry> table,
                        const plan_disk& disk);

// What an import decided on the tables as read.
struct import_effect {
  std::span<const usbinput_entry> before;  // the table as read
  std::span<const usbinput_entry> after;   // as the change leaves it
  const layout_change* change = nullptr;
  std::vector<std::string> screen_cards;  // one for each of change->screens
  // The links and the status line the import then makes; nothing when it
  // leaves them (a change that only ends the memory of absent devices).
  std::optional<link_plan> links;
  configstat_counts counts{};
};
// What the import would change against the disk: nothing at all when its
// change is empty, as import then writes nothing.
run_changes compare_import(const import_effect& effect, const plan_disk& disk);

// ---- Telling it (plan_render.cpp) ----

// One line per change, without line ends, in the order links, table, hubs,
// memory, devices placed by their hub, screens, status line.
std::vector<std::string> plan_lines(const run_changes& changes);
// The lines, each ended, or "nothing would change"; control characters
// escaped for a terminal.
std::string render_plan_text(const run_changes& changes);
// The JSON document of `plan --json`, newline-terminated.
std::string render_plan_json(const run_changes& changes);

// ---- The command (plan_run.cpp) ----

// Decides a run as stationinput does and compares: 0 when nothing would
// change, 1 when something would, 2 when the files cannot be read. With
// --import FILE, the same of an import of FILE (run_import_plan).
int run_plan(const cli_request& request, std::ostream& out, std::ostream& err);

}  // namespace station::ctl
