// The judgement of stationctl check, and its two renderings.
#include "check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "configurator.h"
#include "station_text.h"

namespace station::ctl {
namespace {

using json = nlohmann::ordered_json;

std::string plural(int n, std::string_view one, std::string_view many) {
  // Zero takes the plural, as in "0 stations".
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

void check_station_count(const check_inputs& in, check_report& report) {
  const std::optional<int> count = parse_station_count(in.stations_text);
  // Only the first case that applies is reported: an unreadable count, a count below 1, or a
  // refusal from station_count_refusal.
  if (!count)
    report.problems.push_back(
        {"stations", std::string(k_stations_path) +
                         " does not begin with the number of stations"});
  else if (*count < 1)
    report.problems.push_back(
        {"stations", std::string(k_stations_path) + " gives " +
                         std::to_string(*count) + " stations"});
  else if (std::optional<std::string> refusal = station_count_refusal(*count))
    report.problems.push_back({"stations", std::move(*refusal)});
}

// Intended: stationinput passes over a line it cannot read, so a typing
// error there silently leaves a device unrecognised.
void check_vendor_table(const config_file_text& file, check_report& report) {
  // An absent table is not a problem, while a present one that cannot be read is one problem and
  // is then skipped.
  if (!file.present)
    return;
  if (!file.text) {
    report.problems.push_back({"config", "cannot read " + file.path});
    return;
  }
  std::string_view text = *file.text;
  // Lines are numbered from 1 as take_line consumes the text. Blank lines, '#' comments and lines
  // parse_inputtable_line accepts pass without a report.
  for (int number = 1; !text.empty(); ++number) {
    const std::string_view line = take_line(text);
    if (is_blank_text(line) || line[0] == '#' || parse_inputtable_line(line))
      continue;
    report.problems.push_back(
        {"config", file.path + " line " + std::to_string(number) +
                       " is not \"vendor product type\" in hexadecimal: " +
                       std::string(line)});
  }
}

void check_placeholder_range(const status_model& model, check_report& report) {
  if (model.station_count <= k_placeholder_stations)
    return;
  // With last equal to k_placeholder_stations the text names one station ("station N"); above it,
  // a range ("stations N to last").
  const int last = model.station_count - 1;
  report.problems.push_back(
      {"placeholders",
       "station" + std::string(last > k_placeholder_stations ? "s " : " ") +
           std::to_string(k_placeholder_stations) +
           (last > k_placeholder_stations ? " to " + std::to_string(last)
                                          : std::string()) +
           " get no placeholder links (only stations 0 to " +
           std::to_string(k_placeholder_stations - 1) +
           " do): a kind without a device has no link there"});
}

// A station's keyboard or mouse that is missing or provisional; counts the
// confirmed ones.
bool check_confirmed(int station, const kind_view& kind, check_report& report) {
  // Returns true only for a confirmed device. A missing device and a provisional one each add one
  // problem tied to the station.
  const std::string where = "station " + std::to_string(station) + ": ";
  const std::string kind_text(input_link_kind(kind.type));
  if (!kind.device) {
    report.problems.push_back({kind_text, where + "no " + kind_text, station});
    return false;
  }
  if (kind.device->confirmed)
    return true;
  report.problems.push_back(
      {kind_text,
       where + kind_text + " #" + std::to_string(kind.device->index) + " " +
           kind.device->path + " is provisional (stationctl " +
           (kind.type == k_type_kbd ? "identify " : "assign DEVICE ") +
           std::to_string(station) + " confirms one)",
       station, kind.device->path});
  return false;
}

std::string expected_text(const kind_view& kind) {
  if (kind.expects_placeholder)
    return "a placeholder";
  return kind.expected ? *kind.expected : "no link";
}

void check_link(int station, const kind_view& kind, check_report& report) {
  if (kind.state == link_state::agrees)
    return;
  // A target that is absent prints as empty after "points at".
  const std::string found = kind.state == link_state::missing
                                ? " is missing"
                                : " points at " + kind.target.value_or("");
  // The device path is attached only when the kind has a device, so JSON output gives null
  // otherwise.
  report.problems.push_back(
      {"link", kind.link + found + "; the table gives " + expected_text(kind),
       station,
       kind.device ? std::optional<std::string>(kind.device->path)
                   : std::nullopt});
}

// A keyboard or a mouse of the table whose link points at it.
bool is_linked_input(const kind_view& kind) {
  return (kind.type == k_type_kbd || kind.type == k_type_mse) && kind.device &&
         kind.state == link_state::agrees;
}

// Confirmation problems for all stations come before any link problem. Each bool adds 0 or 1 to
// the counts.
void check_stations(const status_model& model, check_report& report) {
  for (const station_view& station : model.stations) {
    for (const kind_view& kind : station.kinds) {
      if (kind.type == k_type_kbd)
        report.confirmed_keyboards +=
            check_confirmed(station.station, kind, report);
      else if (kind.type == k_type_mse)
        report.confirmed_mice += check_confirmed(station.station, kind, report);
    }
  }
  for (const station_view& station : model.stations) {
    for (const kind_view& kind : station.kinds) {
      check_link(station.station, kind, report);
      // usable turns true once any keyboard or mouse link agrees, and stays true.
      report.usable = report.usable || is_linked_input(kind);
    }
  }
}

// The hubs in force, head first as the library searches them: the file's
// last line first.
usbhub_list hubs_in_force(const status_model& model) {
  // Lines not in force are skipped. push_front reverses the gathered order, so the last view
  // gathered becomes the head.
  std::vector<hub_view> views = model.other_hubs;
  for (const station_view& station : model.stations)
    views.insert(views.end(), station.hubs.begin(), station.hubs.end());
  usbhub_list hubs;
  for (const hub_view& view : views) {
    if (!view.in_force)
      continue;
    usbhub_entry hub;
    hub.screen = view.station;
    hub.level = view.level;
    hub.len = view.len;
    store_path(hub.path, view.path);
    hubs.push_front(hub);
  }
  return hubs;
}

// A confirmed device other than a keyboard that hangs from the hub of
// another station: the person at that desk has it on another screen than
// the desk's keyboard.
void check_desks(const status_model& model, check_report& report) {
  const usbhub_list hubs = hubs_in_force(model);
  for (const station_view& station : model.stations) {
    for (const kind_view& kind : station.kinds) {
      if (kind.type == k_type_kbd || !kind.device || !kind.device->confirmed)
        continue;
      const device_view& device = *kind.device;
      // Only a hub serving another station counts; none found, or the station's own hub, passes.
      const usbhub_entry* hub = find_hub_above(hubs, device.path, device.level);
      if (hub == nullptr || hub->screen == station.station)
        continue;
      const std::string kind_text(input_link_kind(kind.type));
      report.problems.push_back(
          {"desk",
           "station " + std::to_string(station.station) + ": " + kind_text +
               " #" + std::to_string(device.index) + " " + device.path +
               " hangs from hub " +
               std::string(path_text(hub->path))
                   .substr(0, static_cast<std::size_t>(std::max(hub->len, 0))) +
               " of station " + std::to_string(hub->screen) +
               ": a desk split over two stations (plug it into station " +
               std::to_string(station.station) +
               "'s hub, or stationctl assign it to station " +
               std::to_string(hub->screen) + ")",
           station.station, device.path});
    }
  }
}

// The login manager starts a greeter only on a seat with a graphics device,
// and makes a seat at all only once one is attached to it.
void check_seats(const check_inputs& in, check_report& report) {
  // The index into login_seats is the station number, and only missing seats or seats without
  // graphics are reported.
  for (std::size_t station = 0; station < in.login_seats.size(); ++station) {
    const login_seat seat = in.login_seats[station];
    if (seat != login_seat::missing && seat != login_seat::no_graphics)
      continue;
    const std::string name = seat_name(static_cast<int>(station));
    report.problems.push_back(
        {"seat",
         "station " + std::to_string(station) + "'s seat " + name +
             " has no graphics device: the login manager starts no "
             "greeter there (give it one with stationctl assign "
             "/dev/dri/cardN " +
             std::to_string(station) + ")",
         static_cast<int>(station)});
  }
}

// A graphics device given to a station that is not there, or to no station
// the count has.
void check_screens(const check_inputs& in, check_report& report) {
  // One problem for all unreadable lines together, and only when there is at least one.
  if (in.unreadable_screen_lines > 0)
    report.problems.push_back(
        {"config", std::string(k_screens_path) + " holds " +
                       plural(in.unreadable_screen_lines, "unreadable line",
                              "unreadable lines")});
  for (const screen_view& screen : in.model.screens) {
    const std::string what = "screen " + screen.place + " of station " +
                             std::to_string(screen.station);
    // A screen on a station beyond the count is reported as such, and is then not checked for a
    // missing card.
    if (screen.station >= in.model.station_count)
      report.problems.push_back(
          {"screen",
           what + ": no such station (" + std::string(k_stations_path) +
               " gives " + std::to_string(in.model.station_count) + ")",
           screen.station});
    else if (screen.card.empty())
      report.problems.push_back(
          {"screen",
           what +
               " is not there: sysfs lists no graphics device at that "
               "place (stationctl unassign /sys" +
               screen.place + " forgets it)",
           screen.station});
  }
}

// While the stations are seats, LightDM must wait for each seat's graphics
// device before it starts the seat's greeter.
void check_display_manager(const check_inputs& in, check_report& report) {
  // Nothing is reported when LightDM is absent or already waits for graphics.
  if (!in.lightdm || in.lightdm->checks_graphical)
    return;
  // When the setting comes from the drop-in or from a default, the advice is to let stationctl
  // write the drop-in; otherwise the named file has to be edited.
  const std::string fix =
      in.lightdm->source == k_lightdm_dropin ||
              in.lightdm->source.starts_with("the default")
          ? std::string("stationctl seats on writes ") + k_lightdm_dropin +
                ", which turns it on"
          : "set logind-check-graphical=true in the [LightDM] section there";
  report.problems.push_back(
      {"display-manager",
       "LightDM starts each seat's greeter without waiting for the seat's "
       "graphics device (logind-check-graphical is off: " +
           in.lightdm->source +
           "), so a station whose card appears late gets no greeter; " + fix});
}

void check_devices(const check_inputs& in, check_report& report) {
  // Without the kernel's listing no device problems are reported at all, remembered ones included.
  if (!in.model.kernel_listed) {
    report.problems.push_back(
        {"kernel", std::string("cannot read ") + k_devices_path});
    return;
  }
  for (const kernel_device& d : in.model.kernel_only)
    report.problems.push_back(
        {"unlisted",
         std::string(input_link_kind(d.type)) + " " + d.path + " (" + d.node +
             ") is listed by the kernel but not in " + k_usbinput_path,
         std::nullopt, d.path});
  // Intended: a remembered device is no fault of the layout, but a station
  // that waits for a device to come back is worth a look.
  for (const remembered_entry& r : in.model.remembered)
    report.problems.push_back(
        {"remembered",
         std::string(input_link_kind(r.type)) + " " +
             std::string(path_text(r.path)) + " of station " +
             std::to_string(r.screen) +
             " is absent, remembered: it takes its station "
             "back when it returns",
         r.screen, std::string(path_text(r.path))});
}

std::string summarise(const check_report& report) {
  // With 2 stations, 1 keyboard, no mice and 3 problems this reads "3 problems; 2 stations, 1
  // keyboard and 0 mice confirmed".
  std::string text =
      plural(report.stations, "station", "stations") + ", " +
      plural(report.confirmed_keyboards, "keyboard", "keyboards") + " and " +
      plural(report.confirmed_mice, "mouse", "mice") + " confirmed";
  if (report.problems.empty())
    return text;
  return plural(static_cast<int>(report.problems.size()), "problem",
                "problems") +
         "; " + text;
}

}  // namespace

check_report check_layout(const check_inputs& in) {
  check_report report;
  report.stations = in.model.station_count;
  // The order of these calls is the order in which problems appear in every rendering.
  check_station_count(in, report);
  for (const config_file_text& file : in.vendor_tables)
    check_vendor_table(file, report);
  if (in.unreadable_hub_lines > 0)
    report.problems.push_back(
        {"config", std::string(k_usbhub_path) + " holds " +
                       plural(in.unreadable_hub_lines, "unreadable line",
                              "unreadable lines")});
  check_placeholder_range(in.model, report);
  check_stations(in.model, report);
  check_desks(in.model, report);
  check_seats(in, report);
  check_screens(in, report);
  check_display_manager(in, report);
  check_devices(in, report);
  report.summary = summarise(report);
  return report;
}

std::string render_check_text(const check_report& report) {
  std::string text;
  // Messages carry paths from the tables and the kernel's listing.
  for (const check_problem& problem : report.problems)
    text += escape_for_terminal(problem.message) + "\n";
  // The summary is appended unescaped, since it holds only numbers and fixed words.
  return text + report.summary + "\n";
}

std::string render_check_json(const check_report& report) {
  // ordered_json keeps insertion order, so "usable", added afterwards, follows "summary".
  json doc{{"ok", report.problems.empty()},
           {"stations", report.stations},
           {"confirmed_keyboards", report.confirmed_keyboards},
           {"confirmed_mice", report.confirmed_mice},
           {"problems", json::array()},
           {"summary", report.summary}};
  doc["usable"] = report.usable;
  for (const check_problem& problem : report.problems) {
    // station and device are always present, as null unless the problem has them.
    json entry{{"kind", problem.kind},
               {"message", problem.message},
               {"station", nullptr},
               {"device", nullptr}};
    if (problem.station)
      entry["station"] = *problem.station;
    if (problem.device)
      entry["device"] = *problem.device;
    doc["problems"].push_back(std::move(entry));
  }
  // Indent of 2 with non-ASCII left as is; invalid UTF-8 in paths is replaced instead of throwing.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string render_check_journal(const check_report& report) {
  // The summary line is an error when no station is usable, a warning when there are problems, and
  // a notice otherwise. Each problem line is always a warning.
  const std::string_view problem_priority =
      report.usable ? k_journal_warning : k_journal_error;
  std::string text;
  if (!report.usable)
    text += std::string(k_journal_error) +
            "the stations cannot be used: no keyboard or mouse is linked to "
            "its station\n";
  text += std::string(report.problems.empty() ? k_journal_notice
                                              : problem_priority) +
          report.summary + "\n";
  for (const check_problem& problem : report.problems)
    text += std::string(k_journal_warning) +
            escape_for_terminal(problem.message) + "\n";
  return text;
}

std::string render_check_metrics(const check_report* report, long long now) {
  std::string text;
  // Each value is written in the Prometheus text format as a gauge with its HELP and TYPE lines.
  // Bools are written as 0 or 1.
  const auto metric = [&text](std::string_view name, std::string_view help,
                              long long value) {
    text += "# HELP " + std::string(name) + " " + std::string(help) + "\n" +
            "# TYPE " + std::string(name) + " gauge\n" + std::string(name) +
            " " + std::to_string(value) + "\n";
  };
  metric("stationinput_check_time_seconds",
         "When stationctl check last looked, in seconds since the epoch.", now);
  metric("stationinput_tables_readable",
         "1 when the station count and the device table could be read.",
         report != nullptr);
  // Without a report only the time and a 0 for readability are written.
  if (report == nullptr)
    return text;
  metric("stationinput_stations", "Stations the station count gives.",
         report->stations);
  metric("stationinput_confirmed_keyboards",
         "Stations whose keyboard is confirmed.", report->confirmed_keyboards);
  metric("stationinput_confirmed_mice", "Stations whose mouse is confirmed.",
         report->confirmed_mice);
  metric("stationinput_usable",
         "1 when some station has a keyboard or a mouse linked to it.",
         report->usable);
  text +=
      "# HELP stationinput_problems Problems stationctl check found, by "
      "kind.\n# TYPE stationinput_problems gauge\n";
  // Every kind in k_problem_kinds gets a line, including kinds with a count of 0. A problem whose
  // kind is not in that list is not counted.
  for (const std::string_view kind : k_problem_kinds) {
    const auto count = std::count_if(
        report->problems.begin(), report->problems.end(),
        [kind](const check_problem& problem) { return problem.kind == kind; });
    text += "stationinput_problems{kind=\"" + std::string(kind) + "\"} " +
            std::to_string(count) + "\n";
  }
  return text;
}

}  // namespace station::ctl
