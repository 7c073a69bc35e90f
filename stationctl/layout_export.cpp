// stationctl export and import: the confirmations of one workstation
// written out, and applied to another through the writers assign uses.
#include "layout_export.h"

#include <charconv>
#include <ostream>
#include <utility>

#include "assignment.h"
#include "report.h"
#include "screens.h"
#include "station_text.h"
#include "table_rules.h"

namespace station::ctl {
namespace {

constexpr char k_header[] =
    "# The confirmed stations of a workstation (stationctl export).\n"
    "# stationctl import FILE applies them to another of the same build.\n";

// The next word of `line` (up to a blank), taken off its front.
std::string_view take_word(std::string_view& line) {
  // When the line has no blank, find gives npos and the min clamps it to the line's end. Then the
  // whole line is the word and the line is left empty; for "0 usb-x" the word is "0" and the line
  // becomes "usb-x".
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(std::min(end + 1, line.size()));
  return word;
}

// The whole word must be digits. "3x" is refused because from_chars stops before the word's end,
// an empty word is refused with an error, and a negative value is refused.
std::optional<int> number_of(std::string_view word) {
  int value = 0;
  const auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < 0)
    return std::nullopt;
  return value;
}

// One line of the file into the layout; why not, when it is no line of it.
result<void> read_line(std::string_view line, exported_layout& layout,
                       bool& counted) {
  // For stations, the rest of the line must be one number of at least 1, so "stations 3 x" is
  // refused. A later stations line overrides an earlier one.
  const std::string_view what = take_word(line);
  if (what == "stations") {
    const std::optional<int> count = number_of(line);
    if (!count || *count < 1)
      return failure{"\"stations\" takes a number of stations"};
    layout.stations = *count;
    counted = true;
    return {};
  }
  // The station is parsed before the kind is known and is checked by each form below. A missing or
  // bad station leaves it empty.
  const std::optional<int> station = number_of(take_word(line));
  if (what == "screen") {
    if (!station || !is_screen_place(line))
      return failure{
          "a screen line is \"screen STATION PLACE\", the place under /sys "
          "of a graphics device (/devices/...)"};
    // The place is the rest of the line as written, judged only by is_screen_place.
    layout.screens.push_back({*station, std::string(line)});
    return {};
  }
  if (what == "hub") {
    const std::optional<int> level = number_of(take_word(line));
    // A hub's port path must be one word, not empty and no longer than k_path_max, because
    // store_path copies it into the fixed path field and len holds the count it returns.
    if (!station || !level || line.empty() || line.size() > k_path_max ||
        line.find(' ') != std::string_view::npos)
      return failure{"a hub line is \"hub STATION LEVEL PORT-PATH\""};
    usbhub_entry hub;
    hub.screen = *station;
    hub.level = *level;
    hub.len = static_cast<std::int32_t>(store_path(hub.path, line));
    layout.hubs.push_back(hub);
    return {};
  }
  // Any other first word must name a device kind. A device path is the rest of the line and may
  // hold blanks; only its length is bounded.
  const std::optional<int> type = input_link_type(what);
  if (!type)
    return failure{"\"" + std::string(what) +
                   "\" is none of stations, hub, screen, keyboard, mouse, "
                   "touch, barcode, magreader"};
  if (!station || line.empty() || line.size() > k_path_max)
    return failure{"a device line is \"KIND STATION USB-PATH\""};
  layout.devices.push_back({*type, *station, std::string(line)});
  return {};
}

std::string device_text(const exported_device& device) {
  return std::string(input_link_kind(device.type)) + " " + device.path +
         " of station " + std::to_string(device.station);
}

// Why the screens of the layout cannot be given on this machine.
void find_screen_mismatches(const exported_layout& layout, int station_count,
                            std::vector<std::string>& reasons) {
  // Sysfs is read only when the file has screen lines. Each screen is compared with every earlier
  // one, so three screens for one station give three reasons.
  if (layout.screens.empty())
    return;
  const auto cards = read_graphics_cards();
  for (std::size_t s = 0; s < layout.screens.size(); ++s) {
    const screen_entry& screen = layout.screens[s];
    const std::string what = "screen " + screen.place + " of station " +
                             std::to_string(screen.station);
    for (std::size_t e = 0; e < s; ++e) {
      if (layout.screens[e].station == screen.station)
        reasons.push_back("two screens for station " +
                          std::to_string(screen.station));
    }
    if (screen.station >= station_count)
      reasons.push_back(what + ": no such station here");
    else if (!cards.contains(screen.place))
      reasons.push_back(what +
                        " is not on this machine (sysfs lists no graphics "
                        "device there)");
  }
}

// Why the layout cannot be applied to these tables: one reason a line.
std::vector<std::string> find_mismatches(const exported_layout& layout,
                                         layout_tables& tables,
                                         std::vector<placement>& placements) {
  // Every reason is gathered rather than stopping at the first, so an import can name all of them
  // at once. Placements get one entry per device found here, and they are used only when no reason
  // is given.
  std::vector<std::string> reasons;
  // A different station count is reported, and the checks of the devices still go on.
  if (layout.stations != tables.station_count)
    reasons.push_back("the file is for " + std::to_string(layout.stations) +
                      " stations; " + k_stations_path + " gives " +
                      std::to_string(tables.station_count));
  const std::span<usbinput_entry> table = tables.table();
  for (std::size_t d = 0; d < layout.devices.size(); ++d) {
    const exported_device& device = layout.devices[d];
    for (std::size_t e = 0; e < d; ++e) {
      if (layout.devices[e].type == device.type &&
          layout.devices[e].station == device.station)
        reasons.push_back("two " + std::string(input_link_kind(device.type)) +
                          "s for station " + std::to_string(device.station));
    }
    // A device with a station out of range is not looked up, so it gets no placement.
    if (device.station >= tables.station_count) {
      reasons.push_back(device_text(device) + ": no such station here");
      continue;
    }
    // The first table entry that is_same_device matches is the one placed.
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < table.size() && !found; ++i) {
      if (is_same_device(table[i], device))
        found = i;
    }
    if (!found)
      reasons.push_back(device_text(device) + " is not on this machine (" +
                        k_usbinput_path + " has no " +
                        std::string(input_link_kind(device.type)) + " there)");
    else
      placements.push_back({*found, device.station});
  }
  // Hubs are checked only for their station. Their port paths are not looked for on this machine.
  for (const usbhub_entry& hub : layout.hubs) {
    if (hub.screen >= tables.station_count)
      reasons.push_back("hub " + std::string(hub_name(hub)) + " of station " +
                        std::to_string(hub.screen) + ": no such station here");
  }
  find_screen_mismatches(layout, tables.station_count, reasons);
  return reasons;
}

}  // namespace

// Entries are taken in table order up to count. Unconfirmed entries, and types with no link kind,
// are left out.
std::string render_layout(const layout_tables& tables) {
  std::string text = k_header;
  text += "stations " + std::to_string(tables.station_count) + "\n";
  for (int i = 0; i < tables.count; ++i) {
    const usbinput_entry& entry = tables.devices[static_cast<std::size_t>(i)];
    const std::string_view kind = input_link_kind(entry.type);
    if (!is_confirmed(entry) || kind.empty())
      continue;
    // Intended: a device that joined its station by its hub is no
    // confirmation of a person's; the hub lines place it again on the
    // machine the file is applied to, and it follows its hub there too.
    const std::string line = std::string(kind) + " " +
                             std::to_string(entry.screen) + " " +
                             std::string(path_text(entry.path));
    // A device joined by its hub becomes a comment, which parse_layout skips.
    if (is_joined(tables.joined, entry))
      text += "# " + line + " (joins by its hub)\n";
    else
      text += line + "\n";
  }
  // Hubs follow the devices, and screens come last.
  for (const usbhub_entry& hub : tables.hubs)
    text += "hub " + std::to_string(hub.screen) + " " +
            std::to_string(hub.level) + " " + std::string(hub_name(hub)) + "\n";
  for (const screen_entry& screen : tables.screens)
    text +=
        "screen " + std::to_string(screen.station) + " " + screen.place + "\n";
  return text;
}

// The line number counts blank and comment lines too, so "line N" matches the file. Parsing stops
// at the first bad line.
result<exported_layout> parse_layout(std::string_view text) {
  exported_layout layout;
  bool counted = false;
  for (int number = 1; !text.empty(); ++number) {
    const std::string_view line = take_line(text);
    if (is_blank_text(line) || line.front() == '#')
      continue;
    if (const result<void> read = read_line(line, layout, counted); !read)
      return failure{"line " + std::to_string(number) + ": " + read.error()};
  }
  // A file holding only comments and blank lines has no stations line and is refused.
  if (!counted)
    return failure{"no \"stations N\" line"};
  return layout;
}

int run_export(const cli_request&, std::ostream& out, std::ostream& err) {
  // The read lock lives only inside the lambda, so it is released once the tables are loaded and
  // before anything is written to out.
  result<layout_tables> tables = [&err] {
    const state_lock lock = lock_for_reading();
    return load_layout_tables(err);
  }();
  if (!tables)
    return fail_with(err, tables.error());
  // Unreadable hub lines would be left out of the export without a word, so the export is refused
  // instead.
  if (tables->unreadable_hub_lines > 0)
    return fail_with(err, std::string(k_usbhub_path) + " holds " +
                              std::to_string(tables->unreadable_hub_lines) +
                              " unreadable line(s); mend or remove them first");
  out << render_layout(*tables);
  return k_exit_ok;
}

int run_import(const cli_request& request, std::ostream& out,
               std::ostream& err) {
  // The file is read and parsed before the lock is taken, so a bad file fails without waiting for
  // other writers.
  const result<std::string> text = read_needed_file(request.file.c_str());
  if (!text)
    return fail_with(err, text.error() + "; nothing changed");
  const result<exported_layout> layout = parse_layout(*text);
  if (!layout)
    return fail_with(err,
                     request.file + " " + layout.error() + "; nothing changed");
  // The exclusive lock stays held in locked until the function returns, across the checks and the
  // commit.
  result<locked_tables> locked = load_tables_for_change(err);
  if (!locked)
    return fail_with(err, locked.error());
  layout_tables& tables = locked->tables;
  std::vector<placement> placements;
  const std::vector<std::string> reasons =
      find_mismatches(*layout, tables, placements);
  // Any mismatch refuses the whole import, before anything is written.
  if (!reasons.empty()) {
    for (const std::string& reason : reasons)
      report_failure(err, reason);
    return fail_with(
        err, request.file + " does not match this machine; nothing changed");
  }
  // Each placed device also ends any remembered absent device of its type on that station.
  layout_change change =
      apply_layout(tables.table(), tables.hubs, placements, layout->hubs);
  for (const placement& p : placements)
    end_remembered(change, tables.remembered, tables.table()[p.index].type,
                   p.station);
  // The screens start from the current table, and each screen line is assigned in file order.
  // Every move it causes is added to the change.
  change.screens_after = tables.screens;
  for (const screen_entry& screen : layout->screens) {
    const std::vector<screen_change> moved =
        assign_screen(change.screens_after, screen.place, screen.station);
    change.screens.insert(change.screens.end(), moved.begin(), moved.end());
  }
  // When the file is already in place, nothing is written, and it still counts as success.
  if (change.empty()) {
    out << "nothing to change: the layout of "
        << escape_for_terminal(request.file) << " is in place\n";
    return k_exit_ok;
  }
  // The machine is brought to the whole layout: the devices below the hubs
  // of the file join their stations now, as they did on the machine the
  // file comes from, not only at the next run.
  return commit_layout_change(
      tables, change, placements.empty() ? 0 : placements.front().index,
      request.links, out, err, hub_joining::every_device);
}

}  // namespace station::ctl
