// What a decided run of stationinput would change: its links, table, memory
// and status line against what is on disk. The run is not second-guessed
// here; only what it decided is compared.
#include <algorithm>

#include "plan.h"
#include "table_rules.h"

namespace station::ctl {
namespace {

// Every column but the index, which follows the row's place.
bool same_row(const usbinput_entry& a, const usbinput_entry& b) {
  // is_same_device is the kind-and-path match that compare_rows pairs rows by, so two rows passing
  // this test differ at most in their index.
  return is_same_device(a, b) && a.screen == b.screen &&
         a.configured == b.configured && a.event == b.event &&
         a.mouse == b.mouse && a.bus == b.bus && a.level == b.level;
}

// Only device and station are compared. A remembered device that moves to another station
// therefore shows as one entry forgotten and one remembered in compare_memory.
bool same_memory(const remembered_entry& a, const remembered_entry& b) {
  return is_same_device(a, b) && a.screen == b.screen;
}

// A name missing from disk.links counts as a default link_now (state none). A link that already
// points at the target is no change. A directory at the name goes to blocked_links, not to links.
// Anything else (no name, another file, a link elsewhere) becomes a change carrying what stands
// there now.
void compare_links(const link_plan& plan, const plan_disk& disk,
                   run_changes& changes) {
  for (const link_plan_entry& link : plan.links) {
    const auto found = disk.links.find(link.name);
    const link_now now = found == disk.links.end() ? link_now{} : found->second;
    if (now.state == name_state::link && now.target == link.target)
      continue;
    if (now.state == name_state::directory)
      changes.blocked_links.push_back(link.name);
    else
      changes.links.push_back({link.name, now, link.target});
  }
}

// Rows are matched by kind and USB path, each previous row once, in order;
// the new table's order decides the order of the lines.
void compare_rows(std::span<const usbinput_entry> before,
                  std::span<const usbinput_entry> after, run_changes& changes) {
  // matched lets each previous row pair with at most one new row. order collects the matched
  // previous indices in the new table's order. For example, before [A,B] and after [B,A] gives
  // order [1,0], which is not sorted, so the table counts as reordered.
  std::vector<bool> matched(before.size(), false);
  std::vector<std::size_t> order;
  for (const usbinput_entry& row : after) {
    std::size_t i = 0;
    // This is a linear search for the first unmatched previous row of the same device. It costs
    // time quadratic in the table size.
    while (i < before.size() && (matched[i] || !is_same_device(before[i], row)))
      ++i;
    // A new row that pairs with no previous row adds nothing to order. Inserting C to make [A,C,B]
    // still leaves order [0,1], which is sorted: one row added, no reorder.
    if (i == before.size()) {
      changes.rows.push_back({row_change_kind::added, {}, row});
      continue;
    }
    matched[i] = true;
    order.push_back(i);
    // A paired row is reported only when a column other than the index differs.
    if (!same_row(before[i], row))
      changes.rows.push_back({row_change_kind::changed, before[i], row});
  }
  // Unpaired previous rows come after every added and changed row, which is the "then removed"
  // order that run_changes keeps.
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!matched[i])
      changes.rows.push_back({row_change_kind::removed, before[i], {}});
  }
  if (!std::is_sorted(order.begin(), order.end()))
    changes.table = table_change::reordered;
}

// Only a run over a previous table parses its text. A first run compares against an empty table,
// so each row it decides shows as added.
void compare_table(const run_decision& decision,
                   std::span<const usbinput_entry> table,
                   run_changes& changes) {
  device_table previous{};
  const int count = decision.kind == run_kind::again
                        ? parse_usbinput(decision.previous_text, previous)
                        : 0;
  compare_rows({previous.data(), static_cast<std::size_t>(count)}, table,
               changes);
  // A table-level line is added only when no row and no order tells the change.
  if (!changes.rows.empty() || changes.table != table_change::none)
    return;
  // A first run that decides no device still makes an empty table. A later run whose rows all
  // match but whose formatted text differs from what was read (for example unreadable lines) is
  // reformatted.
  if (decision.kind == run_kind::first)
    changes.table = table_change::made;
  else if (format_usbinput(table) != decision.previous_text)
    changes.table = table_change::reformatted;
}

// The memory as the run leaves it: a first run removes it; over a previous
// table the run leaves `next`, and no file when that is empty.
void compare_memory(const run_decision& decision, const plan_disk& disk,
                    run_changes& changes) {
  // A run over a previous table that carries no memory reading leaves the file alone. Otherwise
  // the run's own reading counts, or on a first run the disk's, and a first run leaves no entry.
  const bool again = decision.kind == run_kind::again;
  if (again && !decision.remembered)
    return;  // left alone
  const std::optional<std::string>& before_text =
      again ? decision.remembered->text : disk.memory_text;
  const bool before_present =
      again ? before_text.has_value() : disk.memory_present;
  const remembered_list before =
      before_text ? parse_remembered(*before_text) : remembered_list();
  const remembered_list after =
      again ? decision.remembered->next : remembered_list();
  // Forgotten entries are listed first, then remembered ones, matching the order documented on
  // run_changes.
  for (const remembered_entry& entry : before) {
    const auto same = [&](const auto& e) { return same_memory(e, entry); };
    if (std::none_of(after.begin(), after.end(), same))
      changes.memory.push_back({memory_change_kind::forgotten, entry});
  }
  for (const remembered_entry& entry : after) {
    const auto same = [&](const auto& e) { return same_memory(e, entry); };
    if (std::none_of(before.begin(), before.end(), same))
      changes.memory.push_back({memory_change_kind::remembered, entry});
  }
  // File-level changes are judged only when no entry changed. A file that is present but
  // unreadable, or present with no entries, is removed when nothing stays. A different text with
  // the same entries is rewritten.
  if (!changes.memory.empty())
    return;
  const std::string after_text = format_remembered(after);
  if (after_text.empty() && before_present)
    changes.memory_file = memory_file_change::removed;
  else if (!after_text.empty() && before_text != after_text)
    changes.memory_file = memory_file_change::rewritten;
}

// The whole file text is compared with the formatted counts. When no readable file exists, before
// is nothing and always differs, so the status line always changes.
void compare_configstat(const configstat_counts& counts, const plan_disk& disk,
                        run_changes& changes) {
  changes.configstat_after = format_configstat(counts);
  changes.configstat_before = disk.configstat_text;
  changes.configstat_changes = disk.configstat_text != changes.configstat_after;
}

}  // namespace

// An empty change yields no change at all, not even links or the status line. An import only ends
// memory, so it adds no remembered entries, and it sets no table-level or memory-file change.
run_changes compare_import(const import_effect& effect, const plan_disk& disk) {
  run_changes changes;
  if (effect.change == nullptr || effect.change->empty())
    return changes;
  const layout_change& change = *effect.change;
  compare_rows(effect.before, effect.after, changes);
  for (const usbhub_entry& hub : change.hubs_removed)
    changes.hubs.push_back({hub_change_kind::removed, hub});
  for (const usbhub_entry& hub : change.hubs_added)
    changes.hubs.push_back({hub_change_kind::added, hub});
  for (const remembered_entry& entry : change.remembered_ended)
    changes.memory.push_back({memory_change_kind::forgotten, entry});
  changes.no_longer_joined = change.no_longer_joined;
  changes.joined_rewritten = change.joined_changed;
  // Screens pair with cards by position. A screen past the end of screen_cards gets an empty card,
  // which renders as no card.
  for (std::size_t i = 0; i < change.screens.size(); ++i)
    changes.screens.push_back({change.screens[i], i < effect.screen_cards.size()
                                                      ? effect.screen_cards[i]
                                                      : ""});
  // Links and the status line are compared only when the import makes them.
  if (!effect.links)
    return changes;
  compare_links(*effect.links, disk, changes);
  compare_configstat(effect.counts, disk, changes);
  return changes;
}

// runtime is not set here and stays false.
run_changes compare_run(const run_decision& decision,
                        std::span<const usbinput_entry> table,
                        const plan_disk& disk) {
  run_changes changes;
  changes.first_run = decision.kind == run_kind::first;
  if (decision.links)
    compare_links(*decision.links, disk, changes);
  compare_table(decision, table, changes);
  // Only a first run deletes /etc/usbhub, and only when it is there.
  changes.hubs_deleted = changes.first_run && disk.hubs_present;
  compare_memory(decision, disk, changes);
  compare_configstat(decision.counts, disk, changes);
  return changes;
}

}  // namespace station::ctl
