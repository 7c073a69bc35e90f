// The two faces of status: aligned columns for a person at a terminal, and
// a JSON document for scripts whose keys and their order stay as they are.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station_text.h"
#include "status.h"
#include "table_rules.h"

namespace station::ctl {
namespace {

using json = nlohmann::ordered_json;
using row = std::vector<std::string>;

// Columns padded to their widest cell, two spaces apart; no trailing blanks.
// `head`, when given, is the first line. Cells hold outside text (paths,
// link targets), shown escaped; only a cell that needs it is copied to be
// escaped.
std::string align(const std::vector<row>& rows, const row* head = nullptr) {
  // Visits the head first, then the rows, in the same order on all three passes. The last pass
  // depends on that order to pair each cell with its entry in `shown` through a running index.
  const auto each_row = [&](const auto& take) {
    if (head)
      take(*head);
    for (const row& r : rows)
      take(r);
  };
  std::vector<std::size_t> widths;
  std::size_t cells = 0;
  std::size_t lines = 0;
  // The first pass sizes `widths` to the longest row and counts the cells, so that the reserves
  // below cover every cell.
  each_row([&](const row& r) {
    cells += r.size();
    ++lines;
    widths.resize(std::max(widths.size(), r.size()));
  });
  // `shown` holds views either into the row's own cell or into an escaped copy kept in `escaped`.
  std::vector<std::string> escaped;
  std::vector<std::string_view> shown;
  shown.reserve(cells);
  escaped.reserve(cells);  // the views into it stay put
  each_row([&](const row& r) {
    for (std::size_t c = 0; c < r.size(); ++c) {
      const std::string& cell = r[c];
      // A cell is plain when it holds no backslash, no control byte below 0x20 and no DEL; only
      // the other cells are escaped.
      const bool plain = std::none_of(cell.begin(), cell.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return ch == '\\' || byte < 0x20 || byte == 0x7f;
      });
      shown.push_back(plain ? std::string_view(cell)
                            : escaped.emplace_back(escape_for_terminal(cell)));
      // Widths are measured in bytes of the text as shown, that is, after escaping.
      widths[c] = std::max(widths[c], shown.back().size());
    }
  });
  // line_width only sizes the reserve: each column adds its width plus two. Example: widths 7 and
  // 4 give 15 per line.
  std::size_t line_width = 0;
  for (const std::size_t width : widths)
    line_width += width + 2;
  std::string text;
  text.reserve(lines * line_width);
  std::size_t next = 0;
  each_row([&](const row& r) {
    for (std::size_t c = 0; c < r.size(); ++c) {
      const std::string_view cell = shown[next++];
      text += cell;
      // Padding follows each cell but a row's last: the column width minus the cell's length, plus
      // two. Example: width 7 and cell "0" get 8 spaces.
      if (c + 1 < r.size())
        text.append(widths[c] - cell.size() + 2, ' ');
    }
    // Removes padding that an empty last cell leaves, and any blanks a last cell itself ends with;
    // the previous row's newline stops it.
    while (!text.empty() && text.back() == ' ')
      text.pop_back();
    text += '\n';
  });
  return text;
}

// A header, with the identity's columns when some row has them (none has
// when the kernel's listing was not read).
row header(row cells, const std::vector<row>& rows, std::size_t width) {
  // A row longer than `width` carries identity cells from add_identity. When any row does, the
  // header gains ID and NAME, and rows without an identity simply end sooner.
  const bool named = std::any_of(
      rows.begin(), rows.end(), [&](const row& r) { return r.size() > width; });
  if (named)
    cells.insert(cells.end(), {"ID", "NAME"});
  return cells;
}

// The order matches the cells station_row builds; the identity cells follow LINK.
const row k_station_header{"STATION", "KIND",     "#",   "STATE",
                           "NODE",    "USB PATH", "LINK"};
// The order matches the cells of device_row.
const row k_device_header{"#", "KIND", "STATION", "STATE", "NODE", "USB PATH"};

// Each section opens with a blank line and its title. With no rows, it shows (none) in place of a
// header.
std::string section(std::string_view title, const row& head,
                    const std::vector<row>& rows) {
  std::string text = "\n" + std::string(title) + "\n";
  if (rows.empty())
    return text + "(none)\n";
  const row named_head = header(head, rows, head.size());
  text += align(rows, &named_head);
  return text;
}

// The graphics devices given to stations; nothing when none is.
std::string screens_text(const status_model& model) {
  if (model.screens.empty())
    return {};
  std::vector<row> rows;
  // An empty card means sysfs lists no card at that place now.
  for (const screen_view& screen : model.screens)
    rows.push_back({std::to_string(screen.station),
                    screen.card.empty() ? "absent" : screen.card,
                    screen.place});
  return section(std::string("SCREENS OF ") + k_screens_path,
                 {"STATION", "CARD", "PLACE"}, rows);
}

std::string kind_text(int type) {
  return std::string(kind_or_label(type));
}

std::string state_text(const device_view& device) {
  return std::string(confirmation_name(device.confirmed));
}

// In agreement, a link shows "placeholder" when a placeholder is expected and found, "ok" when the
// planned link is there, and "-" when no link is expected and none exists.
std::string link_text(const kind_view& kind) {
  switch (kind.state) {
    case link_state::missing:
      return "MISSING";
    case link_state::differs:
      return "WRONG " + kind.target.value_or("");
    case link_state::agrees:
      break;
  }
  if (kind.expects_placeholder)
    return "placeholder";
  return kind.target ? "ok" : "-";
}

// The vendor:product and name cells: what the kernel calls the device, so
// that a blacklist line can be written from it; nothing when it is not
// listed now.
void add_identity(row& r, const std::optional<kernel_identity>& identity) {
  // An absent identity adds nothing, which leaves the row shorter; header relies on that length.
  if (identity)
    r.insert(r.end(), {identity->vendor_product, identity->name});
}

row station_row(int station, const kind_view& kind) {
  // Station and kind always lead, and a missing device takes four dashes, so every row is at least
  // as long as k_station_header.
  row r{std::to_string(station), kind_text(kind.type)};
  if (kind.device) {
    const device_view& d = *kind.device;
    r.insert(r.end(), {std::to_string(d.index), state_text(d), d.node, d.path});
  } else {
    r.insert(r.end(), {"-", "-", "-", "-"});
  }
  r.push_back(link_text(kind));
  if (kind.device)
    add_identity(r, kind.device->identity);
  return r;
}

row device_row(const device_view& d) {
  row r{std::to_string(d.index),
        kind_text(d.type),
        std::to_string(d.station),
        state_text(d),
        d.node,
        d.path};
  add_identity(r, d.identity);
  return r;
}

row hub_row(const hub_view& hub) {
  // A hub line is not in force while its station has no confirmed keyboard, and the cell says so.
  return {std::to_string(hub.station), hub.path, std::to_string(hub.level),
          hub.in_force ? "yes" : "no (no confirmed keyboard)"};
}

std::string configstat_text(const std::optional<configstat_counts>& c) {
  if (!c)
    return "configstat: unreadable or missing\n";
  // Example: counts 4, 3, 5, 3, 6 and 2 print "configstat: 4 stations (3 assigned), 5 keyboards (3
  // assigned), 6 mice (2 assigned)".
  return "configstat: " + std::to_string(c->total_station) + " stations (" +
         std::to_string(c->assigned_station) + " assigned), " +
         std::to_string(c->total_kbd) + " keyboards (" +
         std::to_string(c->assigned_kbd) + " assigned), " +
         std::to_string(c->total_mse) + " mice (" +
         std::to_string(c->assigned_mse) + " assigned)\n";
}

std::string kernel_text(const status_model& model) {
  // When the listing was not read, one note stands in for both sections, so it is not taken for a
  // listing with no differences.
  if (!model.kernel_listed)
    return "\nTHE KERNEL'S LIST\n(unreadable: /proc/bus/input/devices)\n";
  std::vector<row> new_rows, gone_rows;
  for (const kernel_device& d : model.kernel_only) {
    // These rows start with KIND, since a device the table lacks has no index, station or state.
    row& r = new_rows.emplace_back(row{kind_text(d.type), d.node, d.path});
    add_identity(r, d.identity);
  }
  for (const device_view& d : model.table_only)
    gone_rows.push_back(device_row(d));
  return section("LISTED BY THE KERNEL, NOT IN /etc/usbinput",
                 {"KIND", "NODE", "USB PATH"}, new_rows) +
         section("IN /etc/usbinput, NO LONGER LISTED BY THE KERNEL",
                 k_device_header, gone_rows);
}

// Shared by the text and the JSON, so both name the state alike.
constexpr char k_remembered_state[] = "absent, remembered";

// Shown only when something is remembered.
std::string remembered_text(const status_model& model) {
  if (model.remembered.empty())
    return {};
  std::vector<row> rows;
  for (const remembered_entry& r : model.remembered)
    rows.push_back({std::to_string(r.screen), kind_text(r.type),
                    k_remembered_state, std::string(path_text(r.path))});
  return section("CONFIRMED DEVICES ABSENT NOW, REMEMBERED",
                 {"STATION", "KIND", "STATE", "USB PATH"}, rows);
}

json remembered_json(const remembered_entry& r) {
  return {{"kind", kind_text(r.type)},
          {"type", r.type},
          {"station", r.screen},
          {"path", std::string(path_text(r.path))},
          {"state", k_remembered_state}};
}

json identity_json(const std::optional<kernel_identity>& identity, json entry) {
  // Both keys are always set, as null without an identity, so each entry has the same keys. They
  // come after the entry's own keys in the ordered object.
  entry["name"] = identity ? json(identity->name) : json(nullptr);
  entry["vendor_product"] =
      identity ? json(identity->vendor_product) : json(nullptr);
  return entry;
}

json device_json(const device_view& d) {
  return identity_json(d.identity, {{"index", d.index},
                                    {"kind", kind_text(d.type)},
                                    {"type", d.type},
                                    {"station", d.station},
                                    {"confirmed", d.confirmed},
                                    {"node", d.node},
                                    {"path", d.path},
                                    {"level", d.level}});
}

json optional_json(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json kind_json(const kind_view& kind) {
  // Indexed by the enum's value, so this order must follow link_state's order: agrees, missing,
  // differs.
  static constexpr const char* k_states[] = {"agrees", "missing", "differs"};
  return {{"device", kind.device ? device_json(*kind.device) : json(nullptr)},
          {"link", kind.link},
          {"target", optional_json(kind.target)},
          {"expected", optional_json(kind.expected)},
          {"expects_placeholder", kind.expects_placeholder},
          {"link_agrees", kind.state == link_state::agrees},
          {"link_state", k_states[static_cast<int>(kind.state)]}};
}

json hub_json(const hub_view& hub) {
  return {{"station", hub.station},
          {"path", hub.path},
          {"level", hub.level},
          {"len", hub.len},
          {"in_force", hub.in_force}};
}

json screen_json(const screen_view& screen) {
  return {{"station", screen.station},
          {"place", screen.place},
          {"card", screen.card.empty() ? json(nullptr) : json(screen.card)}};
}

json configstat_json(const std::optional<configstat_counts>& c) {
  // Unreadable counts give a null value; the key itself stays.
  if (!c)
    return nullptr;
  return {{"total_stations", c->total_station},
          {"assigned_stations", c->assigned_station},
          {"total_keyboards", c->total_kbd},
          {"assigned_keyboards", c->assigned_kbd},
          {"total_mice", c->total_mse},
          {"assigned_mice", c->assigned_mse}};
}

json kernel_json(const status_model& model) {
  // Both arrays are present even when listed is false, and then stay empty.
  json kernel{{"listed", model.kernel_listed},
              {"not_in_table", json::array()},
              {"not_listed", json::array()}};
  for (const kernel_device& d : model.kernel_only)
    kernel["not_in_table"].push_back(identity_json(
        d.identity,
        {{"kind", kind_text(d.type)}, {"node", d.node}, {"path", d.path}}));
  for (const device_view& d : model.table_only)
    kernel["not_listed"].push_back(device_json(d));
  return kernel;
}

}  // namespace

std::string render_status_text(const status_model& model) {
  // The sections follow in a fixed order: counts, the station table, seats, hubs, other devices,
  // screens, remembered devices, and the kernel's differences.
  std::string text = std::to_string(model.station_count) + " stations\n" +
                     configstat_text(model.configstat) + "\n";
  std::vector<row> rows;
  std::vector<row> hubs;
  for (const station_view& station : model.stations) {
    for (const kind_view& kind : station.kinds)
      rows.push_back(station_row(station.station, kind));
    for (const hub_view& hub : station.hubs)
      hubs.push_back(hub_row(hub));
  }
  for (const hub_view& hub : model.other_hubs)
    hubs.push_back(hub_row(hub));
  // ID and NAME are added when any station's device is listed now with an identity.
  const row head = header(k_station_header, rows, k_station_header.size());
  text += align(rows, &head);
  // Empty unless the stations are seats, so the text is otherwise unchanged.
  text += render_seat_section(model.station_count, model.seats);
  std::vector<row> others;
  for (const device_view& d : model.elsewhere)
    others.push_back(device_row(d));
  text += section("HUBS OF /etc/usbhub",
                  {"STATION", "HUB", "LEVEL", "IN FORCE"}, hubs);
  text += section("OTHER DEVICES OF /etc/usbinput", k_device_header, others);
  return text + screens_text(model) + remembered_text(model) +
         kernel_text(model);
}

std::string render_station_status(const status_model& model, int station) {
  std::vector<row> rows;
  for (const station_view& view : model.stations) {
    if (view.station != station)
      continue;
    for (const kind_view& kind : view.kinds)
      rows.push_back(station_row(view.station, kind));
  }
  // A station that is not shown yields only the header line.
  const row head = header(k_station_header, rows, k_station_header.size());
  return align(rows, &head);
}

std::string render_seat_rows(int station_count) {
  // The head is passed as an ordinary first row, since align pads it just like the others.
  std::vector<row> rows{{"STATION", "SEAT"}};
  for (int station = 0; station < station_count; ++station)
    rows.push_back({std::to_string(station), seat_name(station)});
  return align(rows);
}

std::string render_seat_section(int station_count, seat_export seats) {
  if (seats == seat_export::off)
    return {};
  // k_seats_path names the file the seats are exported to, shown in the title.
  return std::string("\nSEATS OF THE LOGIN MANAGER (") + k_seats_path + ")\n" +
         render_seat_rows(station_count);
}

std::string render_status_json(const status_model& model) {
  // ordered_json keeps keys in the order they are inserted, so this list fixes the document's key
  // order. screens is added only when a station has one, and seat only while the stations are
  // seats.
  json doc{{"station_count", model.station_count},
           {"configstat", configstat_json(model.configstat)},
           {"stations", json::array()},
           {"other_devices", json::array()},
           {"other_hubs", json::array()},
           {"remembered", json::array()},
           {"kernel", kernel_json(model)}};
  for (const station_view& station : model.stations) {
    json s{{"station", station.station}};
    for (const kind_view& kind : station.kinds)
      s[kind_text(kind.type)] = kind_json(kind);
    s["hubs"] = json::array();
    for (const hub_view& hub : station.hubs)
      s["hubs"].push_back(hub_json(hub));
    // Only while the stations are seats, so that the document stays as it
    // was for scripts that never asked for seats.
    if (model.seats == seat_export::on)
      s["seat"] = seat_name(station.station);
    doc["stations"].push_back(std::move(s));
  }
  for (const device_view& d : model.elsewhere)
    doc["other_devices"].push_back(device_json(d));
  for (const hub_view& hub : model.other_hubs)
    doc["other_hubs"].push_back(hub_json(hub));
  // Remembered devices use the same state text as the text section.
  for (const remembered_entry& r : model.remembered)
    doc["remembered"].push_back(remembered_json(r));
  // Only when some station has one, as the text shows them.
  if (!model.screens.empty()) {
    // The screens key comes last, after kernel, since it is inserted after the document is built.
    doc["screens"] = json::array();
    for (const screen_view& screen : model.screens)
      doc["screens"].push_back(screen_json(screen));
  }
  // Paths are bytes from devices; what is not UTF-8 is shown replaced
  // rather than refused.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace station::ctl
