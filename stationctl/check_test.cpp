/*
 * Tests check_layout on small hand-made layouts. Each layout is turned into a status model the way
 * run_check does it: the stations text is clamped to a count, the links are those plan_links
 * publishes for the table, adjusted per case, and the kernel lists the table's devices plus extra
 * ones. A table of cases compares each problem as "kind: message", the summary and usable. Two
 * further tests check that a device problem carries its station and USB path, and how login seats
 * become "seat" problems.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "configurator.h"
#include "status.h"
#include "table_builders.h"

namespace station::ctl {
namespace {

using station::testing::make_device;
using station::testing::make_remembered;

// The two USB paths the keyboard and mouse fixtures share, so expected messages can name them.
constexpr char k_kbd_path[] = "usb-0000:00:1d.0-1.1/input0";
constexpr char k_mse_path[] = "usb-0000:00:1d.0-1.2/input0";

// Fills in the device's event and mouse node numbers, from which the expected link targets follow
// (event2, mouse0).
usbinput_entry with_nodes(usbinput_entry entry, int event, int mouse) {
  entry.event = event;
  entry.mouse = mouse;
  return entry;
}
// configured 1 makes a confirmed device and 0 a provisional one, as the expected messages show.
usbinput_entry keyboard(int configured) {
  return with_nodes(make_device(k_type_kbd, 0, configured, k_kbd_path), 2, 0);
}
usbinput_entry mouse(int configured) {
  return with_nodes(make_device(k_type_mse, 0, configured, k_mse_path), 3, 0);
}

// A small layout as check finds it: the links are those the link maker
// publishes for the table, but for `links_changed` (nothing: removed), and
// the kernel lists the table's devices and `also_listed`.
struct layout {
  std::string stations = "1\n";
  std::vector<usbinput_entry> table = {};
  std::map<std::string, std::optional<std::string>> links_changed = {};
  // False leaves status.kernel unset, as when /proc/bus/input/devices cannot be read.
  bool kernel_read = true;
  std::vector<usbinput_entry> also_listed = {};
  std::vector<remembered_entry> remembered = {};
  std::vector<config_file_text> vendor_tables = {};
  int unreadable_hub_lines = 0;
};

// Each problem as "kind: message", in the order check gives them.
std::vector<std::string> problems_of(const check_report& report) {
  std::vector<std::string> lines;
  for (const check_problem& problem : report.problems)
    lines.push_back(problem.kind + ": " + problem.message);
  return lines;
}

// `links` and `listed` are locals that status points or spans into, so they must outlive
// build_status_model, which they do because both are used inside this function.
check_report check(const layout& l) {
  std::map<std::string, std::string> links;
  for (const link_plan_entry& link : plan_links(l.table, false).links)
    links[link.name] = link.target;
  for (const auto& [name, target] : l.links_changed) {
    if (target)
      links[name] = *target;
    else
      links.erase(name);
  }
  std::vector<usbinput_entry> listed = l.table;
  listed.insert(listed.end(), l.also_listed.begin(), l.also_listed.end());
  status_inputs status;
  // Same clamp as run_check: "three\n" gives 0 stations, and "0\n" gives 0 as well.
  status.station_count =
      std::max(parse_station_count(l.stations).value_or(0), 0);
  status.table = l.table;
  status.links = &links;
  if (l.kernel_read)
    status.kernel = std::span<const usbinput_entry>(listed);
  status.remembered = l.remembered;
  check_inputs in;
  in.stations_text = l.stations;
  in.model = build_status_model(status);
  in.vendor_tables = l.vendor_tables;
  in.unreadable_hub_lines = l.unreadable_hub_lines;
  return check_layout(in);
}

// One station unless a row says otherwise, its keyboard on event2 and its
// mouse on mouse0.
TEST(CheckLayout, NamesEachProblemOfASmallLayout) {
  // One case: its label for failure traces, the layout, the expected problem lines in order, the
  // summary and usable.
  struct Case {
    const char* why;
    layout in;
    std::vector<std::string> problems;
    std::string summary;
    bool usable;
  };
  const Case cases[] = {
      {"all well",
       {.table = {keyboard(1), mouse(1)}},
       {},
       "1 station, 1 keyboard and 1 mouse confirmed",
       true},
      {"a count that is no number: no station to judge",
       {.stations = "three\n", .table = {keyboard(1), mouse(1)}},
       {"stations: /etc/X11/stations does not begin with the number of "
        "stations"},
       "1 problem; 0 stations, 0 keyboards and 0 mice confirmed",
       false},
      {"no station",
       {.stations = "0\n"},
       {"stations: /etc/X11/stations gives 0 stations"},
       "1 problem; 0 stations, 0 keyboards and 0 mice confirmed",
       false},
      {"a provisional keyboard, no mouse: linked, so usable",
       {.table = {keyboard(0)}},
       {"keyboard: station 0: keyboard #0 usb-0000:00:1d.0-1.1/input0 is "
        "provisional (stationctl identify 0 confirms one)",
        "mouse: station 0: no mouse"},
       "2 problems; 1 station, 0 keyboards and 0 mice confirmed",
       true},
      {"a provisional mouse is confirmed by assign",
       {.table = {keyboard(1), mouse(0)}},
       {"mouse: station 0: mouse #1 usb-0000:00:1d.0-1.2/input0 is "
        "provisional (stationctl assign DEVICE 0 confirms one)"},
       "1 problem; 1 station, 1 keyboard and 0 mice confirmed",
       true},
      {"links wrong or missing: nothing usable",
       {.table = {keyboard(1), mouse(1)},
        .links_changed = {{"/etc/X11/Xinput/keyboard0", "/dev/input/event9"},
                          {"/etc/X11/Xinput/mouse0", std::nullopt},
                          {"/etc/X11/Xinput/touch0", "/dev/input/event3"}}},
       {"link: /etc/X11/Xinput/keyboard0 points at /dev/input/event9; the "
        "table gives /dev/input/event2",
        "link: /etc/X11/Xinput/mouse0 is missing; the table gives "
        "/dev/input/mouse0",
        "link: /etc/X11/Xinput/touch0 points at /dev/input/event3; the table "
        "gives a placeholder"},
       "3 problems; 1 station, 1 keyboard and 1 mouse confirmed",
       false},
      {"configuration files: a bad line, one unreadable, one absent",
       {.table = {keyboard(1), mouse(1)},
        .vendor_tables = {{"/opt/korvane/bin/USBINPUTTABLE", true,
                           "# vendor product type\n0x04E7 0X0020 5\n\nzz 1\n"},
                          {"/etc/korvane/input-blacklist", true, std::nullopt},
                          {"/etc/absent", false, std::nullopt}},
        .unreadable_hub_lines = 2},
       {"config: /opt/korvane/bin/USBINPUTTABLE line 4 is not \"vendor "
        "product type\" in hexadecimal: zz 1",
        "config: cannot read /etc/korvane/input-blacklist",
        "config: /etc/usbhub holds 2 unreadable lines"},
       "3 problems; 1 station, 1 keyboard and 1 mouse confirmed",
       true},
      {"a device only the kernel lists, and one remembered",
       {.table = {keyboard(1), mouse(1)},
        .also_listed = {with_nodes(
            make_device(k_type_mse, 0, 0, "usb-0000:00:1d.0-1.3/input0"), 5,
            1)},
        .remembered = {make_remembered(k_type_kbd, 0,
                                  "usb-0000:00:1d.0-2.1/input0")}},
       {"unlisted: mouse usb-0000:00:1d.0-1.3/input0 (/dev/input/mouse1) is "
        "listed by the kernel but not in /etc/usbinput",
        "remembered: keyboard usb-0000:00:1d.0-2.1/input0 of station 0 is "
        "absent, remembered: it takes its station back when it returns"},
       "2 problems; 1 station, 1 keyboard and 1 mouse confirmed",
       true},
      {"the kernel's listing unread",
       {.table = {keyboard(1), mouse(1)}, .kernel_read = false},
       {"kernel: cannot read /proc/bus/input/devices"},
       "1 problem; 1 station, 1 keyboard and 1 mouse confirmed",
       true},
  };
  // SCOPED_TRACE labels any failed expectation with the case's why.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const check_report report = check(c.in);
    EXPECT_EQ(c.problems, problems_of(report));
    EXPECT_EQ(c.summary, report.summary);
    EXPECT_EQ(c.usable, report.usable);
  }
}

// A problem of a station's device names both, for scripts.
TEST(CheckLayout, TiesAProblemToItsStationAndDevice) {
  // keyboard(0) is provisional and mouse(1) confirmed, so exactly one problem results, tied to
  // station 0 and the keyboard's path, and the counts are 0 keyboards and 1 mouse.
  const check_report report = check({.table = {keyboard(0), mouse(1)}});
  ASSERT_EQ(1u, report.problems.size());
  EXPECT_EQ(0, report.problems[0].station);
  EXPECT_EQ(k_kbd_path, report.problems[0].device);
  EXPECT_EQ(0, report.confirmed_keyboards);
  EXPECT_EQ(1, report.confirmed_mice);
}

// A seat the login manager lacks or keeps without graphics is one problem
// each, named with the seat to attach a graphics device to.
TEST(CheckLayout, NamesEachStationWhoseSeatHasNoGraphics) {
  // check_inputs is filled directly, with no status inputs. kernel_listed is true so that no
  // "kernel" problem appears next to the seat ones.
  check_inputs in;
  in.stations_text = "4\n";
  in.model.station_count = 4;
  in.model.kernel_listed = true;
  // Station 1 (missing) and station 3 (no_graphics) give problems; graphical and unknown give
  // none. Each message names seatN for station N and the assign command that gives it a graphics
  // device.
  in.login_seats = {login_seat::graphical, login_seat::missing,
                    login_seat::unknown, login_seat::no_graphics};
  const check_report report = check_layout(in);
  std::vector<std::string> seats;
  for (const check_problem& problem : report.problems) {
    if (problem.kind == "seat")
      seats.push_back(problem.message);
  }
  EXPECT_EQ(std::vector<std::string>(
                {"station 1's seat seat1 has no graphics device: the login "
                 "manager starts no greeter there (give it one with "
                 "stationctl assign /dev/dri/cardN 1)",
                 "station 3's seat seat3 has no graphics device: the login "
                 "manager starts no greeter there (give it one with "
                 "stationctl assign /dev/dri/cardN 3)"}),
            seats);
  // An empty login_seats, as when the login manager keeps no seat files, gives no "seat" problem
  // at all.
  in.login_seats.clear();
  for (const check_problem& problem : check_layout(in).problems)
    EXPECT_NE("seat", problem.kind);
}

}  // namespace
}  // namespace station::ctl
