/*
 * Pure decisions for the hot-plug runner, sharing no state: which kernel nodes are watched, how
 * long to wait for quiet, how to retry when locked out, and what changed between two link maps.
 * describe_link_changes merges the names of both maps, turns each changed name into a kind and
 * station through owner_of_link, and phrases it with describe_change; format_story_line joins
 * those phrases into one line. kernel_differs_from_table checks the device table against the
 * kernel's nodes in both directions.
 */
#include <algorithm>
#include <set>

#include "hotplug.h"
#include "table_rules.h"

namespace station::hotplug {
namespace {

// "event12" -> true for prefix "event": the prefix and one digit or more.
bool is_node_of(std::string_view name, std::string_view prefix) {
  // A bare prefix such as "event" is rejected here, because all_of over an empty tail would return
  // true.
  if (!name.starts_with(prefix) || name.size() == prefix.size())
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The kind and station a link's name stands for ("mouse12" -> mouse, 12).
struct link_owner {
  int type;
  int station;
};
// Tries the five kinds in a fixed order and allows at most four digits after the kind, so
// "keyboard12" gives keyboard and 12, while "keyboard12345" and "mousex" give nothing.
std::optional<link_owner> owner_of_link(std::string_view name) {
  for (const int type : {k_type_kbd, k_type_mse, k_type_bar, k_type_mag,
                         k_type_tch}) {
    const std::string_view kind = input_link_kind(type);
    if (!is_node_of(name, kind) || name.size() - kind.size() > 4)
      continue;
    const std::optional<scanned_int> station = scan_int(name, kind.size());
    if (station)
      return link_owner{type, station->value};
  }
  return std::nullopt;
}

bool is_remembered(std::span<const remembered_entry> remembered,
                   const link_owner& owner) {
  return std::any_of(remembered.begin(), remembered.end(),
                     [&](const remembered_entry& e) {
                       return holds_station(e, owner.type, owner.station);
                     });
}

// The phrase for one link that is not as it was; empty when nothing a
// person would call a change happened (one placeholder for another).
std::string describe_change(const link_owner& owner,
                            const std::string* before, const std::string* after,
                            std::span<const remembered_entry> remembered) {
  const std::string who = std::string(input_link_kind(owner.type)) +
                          " of station " + std::to_string(owner.station);
  if (after == nullptr)
    return who + " no longer linked";
  // A real target is reported whether the link is new, retargeted or replaces a placeholder.
  if (!is_placeholder_target(*after))
    return who + " is now " + *after;
  if (before != nullptr && is_placeholder_target(*before))
    return {};
  // Reached when a link now points at a placeholder after a real target or after no link; stations
  // held by a remembered entry get the extra note.
  return who + (is_remembered(remembered, owner) ? " absent, remembered"
                                                 : " absent");
}

// The node the table's entry is linked through: eventN, or mouseN for a
// mouse.
std::string node_of_entry(const usbinput_entry& entry) {
  return entry.type == k_type_mse ? "mouse" + std::to_string(entry.mouse)
                                  : "event" + std::to_string(entry.event);
}

}  // namespace

bool is_watched_node(std::string_view sysname) {
  return is_node_of(sysname, "event") || is_node_of(sysname, "mouse");
}

std::chrono::milliseconds quiet_left(std::chrono::milliseconds since_event,
                                     std::chrono::milliseconds waited,
                                     run_turn turn) {
  using std::chrono::milliseconds;
  const bool first = turn == run_turn::first;
  const milliseconds quiet = first ? k_quiet_period : k_follow_up_quiet_period;
  const milliseconds cap = first ? k_longest_wait : k_longest_follow_up_wait;
  // A negative age, as after the clock is set back, counts as an event just now. The result never
  // drops below zero, so past the cap it is 0 even inside the quiet period.
  const milliseconds age = std::max(since_event, milliseconds(0));
  const milliseconds left = std::min(quiet - age, cap - waited);
  return std::max(left, milliseconds(0));
}

locked_out_plan plan_after_locked_out(std::chrono::milliseconds locked_out,
                                      std::chrono::milliseconds bound,
                                      std::chrono::milliseconds pause,
                                      std::chrono::milliseconds retry_later) {
  // Strictly below the bound the short pause is kept; at the bound or beyond, the caller is told
  // it gave up and should retry later.
  if (locked_out < bound)
    return {pause, false};
  return {retry_later, true};
}

bool links_changed(const link_map& before, const link_map& after) {
  // Any difference counts, even in names of no kind and station, for which describe_link_changes
  // gives no phrase.
  return before != after;
}

std::vector<std::string> describe_link_changes(
    const link_map& before, const link_map& after,
    std::span<const remembered_entry> remembered) {
  // Names from both maps go into a sorted set, so the phrases come out ordered by link name.
  std::set<std::string> names;
  for (const auto& [name, target] : before)
    names.insert(name);
  for (const auto& [name, target] : after)
    names.insert(name);
  std::vector<std::string> phrases;
  for (const std::string& name : names) {
    const auto was = before.find(name);
    const auto is = after.find(name);
    const std::string* old_target = was == before.end() ? nullptr : &was->second;
    const std::string* new_target = is == after.end() ? nullptr : &is->second;
    if (old_target != nullptr && new_target != nullptr &&
        *old_target == *new_target)
      continue;
    const std::optional<link_owner> owner = owner_of_link(name);
    if (!owner)
      continue;
    std::string phrase =
        describe_change(*owner, old_target, new_target, remembered);
    if (!phrase.empty())
      phrases.push_back(std::move(phrase));
  }
  return phrases;
}

std::string format_story_line(std::span<const std::string> phrases) {
  std::string line;
  for (const std::string& phrase : phrases)
    line += (line.empty() ? "" : "; ") + phrase;
  return line.empty() ? line : line + "\n";
}

bool kernel_differs_from_table(const node_map& nodes,
                               std::span<const usbinput_entry> table) {
  std::set<std::string_view> paths;
  for (const usbinput_entry& entry : table) {
    const std::string_view path = path_text(entry.path);
    const auto node = nodes.find(node_of_entry(entry));
    if (node == nodes.end() ||
        !paths_agree(node->second, path, static_cast<int>(k_path_max)))
      return true;
    paths.insert(path);
  }
  // Only nodes whose Phys begins with "usb-" must appear in the table; others, such as a power
  // button, are ignored.
  for (const auto& [node, phys] : nodes) {
    if (!phys.starts_with("usb-"))
      continue;
    // The Phys is cut to k_path_max characters before the lookup, so it can match a table path of
    // that length.
    const std::string_view stored =
        std::string_view(phys).substr(0, k_path_max);
    if (!paths.contains(stored))
      return true;
  }
  return false;
}

}  // namespace station::hotplug
