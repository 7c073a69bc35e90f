// The two faces of stationctl plan: one line per change for a person, and
// the same changes as JSON for scripts, each carrying its line.
#include <nlohmann/json.hpp>

#include "plan.h"
#include "station_text.h"
#include "table_rules.h"

namespace station::ctl {
namespace {

using json = nlohmann::ordered_json;

std::string state_name(const usbinput_entry& entry) {
  return std::string(confirmation_name(is_confirmed(entry)));
}

// The kind, or its label, comes first, then the device's USB path as text.
std::string name_device(const usbinput_entry& entry) {
  return std::string(kind_or_label(entry.type)) + " " +
         std::string(path_text(entry.path));
}

// compare_links moves directories into blocked_links, so a link change from it reaches this only
// as none, link or another file. Both directory and another file read "(not a link)".
std::string describe_before(const link_now& now) {
  switch (now.state) {
    case name_state::link:
      return now.target;
    case name_state::none:
      return "(none)";
    default:
      return "(not a link)";
  }
}

std::string describe_link(const link_change& c) {
  return "link " + c.name + ": " + describe_before(c.before) + " -> " + c.after;
}

// "station 0 -> 2, provisional -> confirmed, event3 -> event5": only what
// differs.
std::string describe_differences(const usbinput_entry& a,
                                 const usbinput_entry& b) {
  // The parts are joined by ", " in a fixed order: station, state, event, mouse, bus, level. With
  // station 0→2 and event 3→5, the result is "station 0 -> 2, event3 -> event5".
  std::string text;
  const auto add = [&text](const std::string& part) {
    text += (text.empty() ? "" : ", ") + part;
  };
  // number repeats only the values ("bus 1 -> 2"), while node repeats the node's name on both
  // sides ("mouse0 -> mouse1").
  const auto number = [&](const std::string& name, int from, int to) {
    if (from != to)
      add(name + " " + std::to_string(from) + " -> " + std::to_string(to));
  };
  const auto node = [&](const std::string& name, int from, int to) {
    if (from != to)
      add(name + std::to_string(from) + " -> " + name + std::to_string(to));
  };
  number("station", a.screen, b.screen);
  if (a.configured != b.configured)
    add(state_name(a) + " -> " + state_name(b));
  node("event", a.event, b.event);
  node("mouse", a.mouse, b.mouse);
  number("bus", a.bus, b.bus);
  number("level", a.level, b.level);
  return text;
}

// Added rows are named from after and removed rows from before, since the other side is unset.
// Changed rows share kind and path, so after names them.
std::string describe_row(const row_change& c) {
  switch (c.kind) {
    case row_change_kind::added:
      return "table: " + name_device(c.after) + " added at station " +
             std::to_string(c.after.screen) + ", " + state_name(c.after);
    case row_change_kind::removed:
      return "table: " + name_device(c.before) + " removed from station " +
             std::to_string(c.before.screen) + ", " + state_name(c.before);
    default:
      return "table: " + name_device(c.after) + " " +
             describe_differences(c.before, c.after);
  }
}

// Callers pass only a set change, so the default here stands for reformatted.
std::string describe_table(table_change change) {
  switch (change) {
    case table_change::made:
      return std::string("table: ") + k_usbinput_path + " made, empty";
    case table_change::reordered:
      return "table: the rows follow the kernel's new order";
    default:
      return std::string("table: ") + k_usbinput_path +
             " rewritten in the table's own format";
  }
}

// Memory lines name the kind with input_link_kind, unlike table lines, which use kind_or_label.
std::string describe_memory(const memory_change& c) {
  return "memory: " + std::string(input_link_kind(c.entry.type)) + " " +
         std::string(path_text(c.entry.path)) + " of station " +
         std::to_string(c.entry.screen) +
         (c.kind == memory_change_kind::remembered ? " remembered (absent)"
                                                   : " forgotten");
}

std::string describe_memory_file(memory_file_change change) {
  return std::string("memory: ") + k_remembered_path +
         (change == memory_file_change::removed ? " removed" : " rewritten");
}

std::string describe_hubs() {
  return std::string("hubs: ") + k_usbhub_path + " deleted (a first run)";
}

// For example: "hubs: hub 1-2 (level 1) now serves station 2".
std::string describe_hub_change(const hub_change& c) {
  return "hubs: hub " + std::string(hub_name(c.hub)) + " (level " +
         std::to_string(c.hub.level) + ") " +
         (c.kind == hub_change_kind::added ? "now serves"
                                           : "no longer serves") +
         " station " + std::to_string(c.hub.screen);
}

// Each JSON entry carries the same line plan_lines would print, under "line".
json hub_change_json(const hub_change& c) {
  return {{"area", "hubs"},
          {"change", c.kind == hub_change_kind::added ? "added" : "removed"},
          {"station", c.hub.screen},
          {"level", c.hub.level},
          {"path", hub_name(c.hub)},
          {"line", describe_hub_change(c)}};
}

std::string describe_no_longer_joined(const usbinput_entry& device) {
  return "joined: " + name_device(device) + " keeps station " +
         std::to_string(device.screen) + " by hand now, no longer by its hub";
}

std::string describe_joined_file() {
  return std::string("joined: ") + k_joined_path + " rewritten";
}

std::string describe_screen(const screen_plan& c) {
  std::string line = "screens: " + describe_screen_change(c.change, c.card);
  line.pop_back();  // its line end
  return line;
}

// A screen with no station on one side gives JSON null there.
json optional_station(const std::optional<int>& station) {
  return station ? json(*station) : json(nullptr);
}

// Only the first line of the previous file is shown; find gives npos for a file with no newline,
// and substr then keeps it whole. The new status line is shown as formatted.
std::string describe_configstat(const run_changes& changes) {
  const std::optional<std::string>& before = changes.configstat_before;
  return "configstat: " +
         (before ? before->substr(0, before->find('\n')) : "(none)") + " -> " +
         changes.configstat_after;
}

// The index is left out, as same_row ignores it. Confirmation is a boolean from is_confirmed, not
// the raw configured column.
json row_json(const usbinput_entry& entry) {
  return {{"station", entry.screen}, {"confirmed", is_confirmed(entry)},
          {"event", entry.event},    {"mouse", entry.mouse},
          {"bus", entry.bus},        {"level", entry.level}};
}

const char* row_change_name(row_change_kind kind) {
  switch (kind) {
    case row_change_kind::added:
      return "added";
    case row_change_kind::removed:
      return "removed";
    default:
      return "changed";
  }
}

// The device is read from before for a removed row, since after is unset there. Added rows get
// null before, and removed rows null after.
json row_change_json(const row_change& c) {
  const usbinput_entry& device =
      c.kind == row_change_kind::removed ? c.before : c.after;
  return {{"area", "table"},
          {"change", row_change_name(c.kind)},
          {"kind", kind_or_label(device.type)},
          {"path", path_text(device.path)},
          {"before", c.kind == row_change_kind::added ? json(nullptr)
                                                      : row_json(c.before)},
          {"after", c.kind == row_change_kind::removed ? json(nullptr)
                                                       : row_json(c.after)},
          {"line", describe_row(c)}};
}

// The default names reformatted "rewritten", matching describe_table's line.
const char* table_change_name(table_change change) {
  switch (change) {
    case table_change::made:
      return "made";
    case table_change::reordered:
      return "reordered";
    default:
      return "rewritten";
  }
}

json memory_change_json(const memory_change& c) {
  return {{"area", "memory"},
          {"change", c.kind == memory_change_kind::remembered ? "remembered"
                                                              : "forgotten"},
          {"kind", input_link_kind(c.entry.type)},
          {"station", c.entry.screen},
          {"path", path_text(c.entry.path)},
          {"line", describe_memory(c)}};
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

// This order is the one render_plan_json follows, so each JSON entry's line matches a text line in
// the same place. first_run, runtime and blocked_links give no line.
std::vector<std::string> plan_lines(const run_changes& changes) {
  std::vector<std::string> lines;
  for (const link_change& c : changes.links)
    lines.push_back(describe_link(c));
  for (const row_change& c : changes.rows)
    lines.push_back(describe_row(c));
  if (changes.table != table_change::none)
    lines.push_back(describe_table(changes.table));
  if (changes.hubs_deleted)
    lines.push_back(describe_hubs());
  for (const hub_change& c : changes.hubs)
    lines.push_back(describe_hub_change(c));
  for (const memory_change& c : changes.memory)
    lines.push_back(describe_memory(c));
  if (changes.memory_file != memory_file_change::none)
    lines.push_back(describe_memory_file(changes.memory_file));
  for (const usbinput_entry& device : changes.no_longer_joined)
    lines.push_back(describe_no_longer_joined(device));
  if (changes.joined_rewritten)
    lines.push_back(describe_joined_file());
  for (const screen_plan& c : changes.screens)
    lines.push_back(describe_screen(c));
  if (changes.configstat_changes)
    lines.push_back(describe_configstat(changes));
  return lines;
}

// empty() does not count blocked_links, so a plan whose only entries are blocked links prints
// "nothing would change". Escaping runs once over the joined text, so the line ends stay.
std::string render_plan_text(const run_changes& changes) {
  if (changes.empty())
    return "nothing would change\n";
  std::string text;
  for (const std::string& line : plan_lines(changes))
    text += line + "\n";
  return escape_lines_for_terminal(text);
}

// The JSON lines are not escaped for a terminal. ordered_json keeps each object's keys in the
// order written here.
std::string render_plan_json(const run_changes& changes) {
  json list = json::array();
  // before is null unless a link stands at the name now, so none and "not a link" both give null.
  for (const link_change& c : changes.links)
    list.push_back(
        {{"area", "link"},
         {"name", c.name},
         {"before", c.before.state == name_state::link ? json(c.before.target)
                                                       : json(nullptr)},
         {"after", c.after},
         {"line", describe_link(c)}});
  for (const row_change& c : changes.rows)
    list.push_back(row_change_json(c));
  if (changes.table != table_change::none)
    list.push_back({{"area", "table"},
                    {"change", table_change_name(changes.table)},
                    {"line", describe_table(changes.table)}});
  if (changes.hubs_deleted)
    list.push_back({{"area", "hubs"},
                    {"change", "deleted"},
                    {"path", k_usbhub_path},
                    {"line", describe_hubs()}});
  for (const hub_change& c : changes.hubs)
    list.push_back(hub_change_json(c));
  for (const memory_change& c : changes.memory)
    list.push_back(memory_change_json(c));
  if (changes.memory_file != memory_file_change::none)
    list.push_back(
        {{"area", "memory"},
         {"change", changes.memory_file == memory_file_change::removed
                        ? "removed"
                        : "rewritten"},
         {"path", k_remembered_path},
         {"line", describe_memory_file(changes.memory_file)}});
  for (const usbinput_entry& device : changes.no_longer_joined)
    list.push_back({{"area", "joined"},
                    {"change", "by hand"},
                    {"kind", kind_or_label(device.type)},
                    {"station", device.screen},
                    {"path", path_text(device.path)},
                    {"line", describe_no_longer_joined(device)}});
  if (changes.joined_rewritten)
    list.push_back({{"area", "joined"},
                    {"change", "rewritten"},
                    {"path", k_joined_path},
                    {"line", describe_joined_file()}});
  for (const screen_plan& c : changes.screens)
    list.push_back({{"area", "screens"},
                    {"place", c.change.place},
                    {"card", c.card.empty() ? json(nullptr) : json(c.card)},
                    {"before", optional_station(c.change.before)},
                    {"after", optional_station(c.change.after)},
                    {"line", describe_screen(c)}});
  if (changes.configstat_changes)
    list.push_back({{"area", "configstat"},
                    {"before", optional_text(changes.configstat_before)},
                    {"after", changes.configstat_after},
                    {"line", describe_configstat(changes)}});
  // would_change follows empty(), so blocked links alone leave it false while still listing them
  // under blocked_links.
  json doc = {{"would_change", !changes.empty()},
              {"first_run", changes.first_run},
              {"runtime", changes.runtime},
              {"changes", std::move(list)},
              {"blocked_links", changes.blocked_links}};
  // dump(2) indents by two spaces.
  return doc.dump(2) + "\n";
}

}  // namespace station::ctl
