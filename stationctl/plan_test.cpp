#include "plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "table_builders.h"

namespace station::ctl {
namespace {

using station::testing::make_device;
using station::testing::make_remembered;

constexpr char k_kbd[] = "usb-0000:00:1d.0-1.1/input0";
constexpr char k_mouse[] = "usb-0000:00:1d.0-1.2/input0";
constexpr char k_kbd2[] = "usb-0000:00:1d.0-2.1/input0";

usbinput_entry device(int type, int screen, int configured, const char* path,
                      int event) {
  usbinput_entry entry = make_device(type, screen, configured, path);
  entry.event = event;
  return entry;
}

// A run over a previous table of these rows, deciding the given table;
// the memory and the links are left out.
run_decision again_over(const std::vector<usbinput_entry>& previous) {
  run_decision decision;
  decision.kind = run_kind::again;
  decision.previous_text = format_usbinput(previous);
  return decision;
}

std::vector<std::string> lines_of(const run_decision& decision,
                                  const std::vector<usbinput_entry>& table,
                                  plan_disk disk = {}) {
  disk.configstat_text = format_configstat(decision.counts);
  return plan_lines(compare_run(decision, table, disk));
}

// Rows are told by kind and USB path; the index column alone, which
// follows a row's place, is no change of its own.
TEST(PlanRows, TellsEachRowByKindAndPath) {
  const usbinput_entry kbd = device(k_type_kbd, 0, 1, k_kbd, 2);
  const usbinput_entry mouse = device(k_type_mse, 0, 0, k_mouse, 3);
  const usbinput_entry kbd2 = device(k_type_kbd, 1, 0, k_kbd2, 4);
  usbinput_entry kbd_moved = kbd;
  kbd_moved.screen = 2;
  kbd_moved.configured = 0;
  kbd_moved.event = 5;
  const struct {
    const char* name;
    std::vector<usbinput_entry> before, after;
    std::vector<std::string> lines;
  } cases[] = {
      {"the same rows", {kbd, mouse}, {kbd, mouse}, {}},
      {"a row added, one removed",
       {kbd, mouse},
       {kbd, kbd2},
       {"table: keyboard usb-0000:00:1d.0-2.1/input0 added at station 1, "
        "provisional",
        "table: mouse usb-0000:00:1d.0-1.2/input0 removed from station 0, "
        "provisional"}},
      {"station, state and node of one row",
       {kbd, mouse},
       {kbd_moved, mouse},
       {"table: keyboard usb-0000:00:1d.0-1.1/input0 station 0 -> 2, "
        "confirmed -> provisional, event2 -> event5"}},
      {"only the order",
       {kbd, mouse},
       {mouse, kbd},
       {"table: the rows follow the kernel's new order"}},
      {"two rows of one path, each matched once",
       {kbd, kbd},
       {kbd, kbd_moved},
       {"table: keyboard usb-0000:00:1d.0-1.1/input0 station 0 -> 2, "
        "confirmed -> provisional, event2 -> event5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, lines_of(again_over(c.before), c.after));
  }
}

// A table whose rows all stay but whose text the run would still rewrite
// is a change too, and a first run with no device makes an empty table.
TEST(PlanRows, TellsAFileTheRowsDoNotExplain) {
  const usbinput_entry kbd = device(k_type_kbd, 0, 1, k_kbd, 2);
  run_decision decision = again_over({kbd});
  decision.previous_text += "D001(kbd): cut short\n";
  EXPECT_EQ(std::vector<std::string>{"table: /etc/usbinput rewritten in the "
                                     "table's own format"},
            lines_of(decision, {kbd}));
  EXPECT_EQ(std::vector<std::string>{"table: /etc/usbinput made, empty"},
            lines_of(run_decision{}, {}));
}

// Only a name whose link already points at the target is left out; a
// directory there is no change a run can make.
TEST(PlanLinks, ComparesEachNameWithWhatStandsThere) {
  run_decision decision = again_over({});
  decision.links = link_plan{};
  const std::string dir = "/etc/X11/Xinput/";
  for (const char* name :
       {"keyboard0", "keyboard1", "mouse0", "touch0", "barcode0"})
    decision.links->links.push_back({dir + name, "/dev/input/event2"});
  plan_disk disk;
  disk.links[dir + "keyboard0"] = {name_state::link, "/dev/input/event2"};
  disk.links[dir + "keyboard1"] = {name_state::link, "/dev/input/null"};
  disk.links[dir + "touch0"] = {name_state::other, {}};
  disk.links[dir + "barcode0"] = {name_state::directory, {}};
  disk.configstat_text = format_configstat(decision.counts);
  const run_changes changes = compare_run(decision, {}, disk);
  EXPECT_EQ((std::vector<std::string>{
                "link /etc/X11/Xinput/keyboard1: /dev/input/null -> "
                "/dev/input/event2",
                "link /etc/X11/Xinput/mouse0: (none) -> /dev/input/event2",
                "link /etc/X11/Xinput/touch0: (not a link) -> "
                "/dev/input/event2"}),
            plan_lines(changes));
  EXPECT_EQ(std::vector<std::string>{dir + "barcode0"}, changes.blocked_links);
}

// Over a previous table the memory is compared as the run read it; a first
// run removes whatever stands at its name.
TEST(PlanMemory, TellsWhatIsRememberedAndForgotten) {
  const remembered_entry kbd = make_remembered(k_type_kbd, 1, k_kbd);
  const remembered_entry kbd2 = make_remembered(k_type_kbd, 0, k_kbd2);
  run_decision again = again_over({});
  again.remembered = remembered_decision{format_remembered({kbd}), {}, {kbd2}};
  EXPECT_EQ((std::vector<std::string>{
                "memory: keyboard usb-0000:00:1d.0-1.1/input0 of station 1 "
                "forgotten",
                "memory: keyboard usb-0000:00:1d.0-2.1/input0 of station 0 "
                "remembered (absent)"}),
            lines_of(again, {}));
  again.remembered = remembered_decision{"# only a comment\n", {}, {}};
  EXPECT_EQ(
      std::vector<std::string>{
          "memory: /var/lib/stationinput/remembered removed"},
      lines_of(again, {}));

  plan_disk disk;
  disk.memory_present = true;  // a first run meets a memory it cannot read
  disk.hubs_present = true;
  EXPECT_EQ((std::vector<std::string>{
                "table: /etc/usbinput made, empty",
                "hubs: /etc/usbhub deleted (a first run)",
                "memory: /var/lib/stationinput/remembered removed"}),
            lines_of(run_decision{}, {}, disk));
}

// An import is told as it writes: nothing for an empty change, only the
// memory when that is all it ends, and otherwise the rows, hub lines,
// links, the devices placed by their hub, the screens and the status line.
TEST(PlanImport, TellsWhatTheImportWrites) {
  const usbinput_entry provisional = device(k_type_kbd, 1, 0, k_kbd, 2);
  usbinput_entry confirmed = provisional;
  confirmed.screen = 0;
  confirmed.configured = 1;
  usbhub_entry hub;
  hub.screen = 0;
  hub.level = 1;
  hub.len =
      static_cast<std::int32_t>(store_path(hub.path, "usb-0000:00:1d.0-1."));
  usbhub_entry old_hub = hub;
  old_hub.screen = 1;
  const remembered_entry absent = make_remembered(k_type_kbd, 0, k_kbd2);

  layout_change nothing;
  layout_change memory_only;
  memory_only.remembered_ended = {absent};
  layout_change placed;
  placed.devices = {{0, provisional, confirmed}};
  placed.hubs_removed = {old_hub};
  placed.hubs_added = {hub};
  placed.remembered_ended = {absent};
  placed.no_longer_joined = {make_device(k_type_mse, 0, 1, k_mouse)};
  placed.joined_changed = true;
  placed.screens = {{"/devices/pci0000:00/0000:00:06.0", std::nullopt, 0}};
  link_plan links;
  links.links.push_back({"/etc/X11/Xinput/keyboard0", "/dev/input/event2"});
  const configstat_counts counts{2, 1, 1, 1, 0, 0};

  const struct {
    const char* name;
    const layout_change* change;
    const usbinput_entry* after;
    std::optional<link_plan> links;
    std::vector<std::string> lines;
  } cases[] = {
      {"no change", &nothing, &provisional, links, {}},
      {"the memory alone",
       &memory_only,
       &provisional,
       std::nullopt,
       {"memory: keyboard usb-0000:00:1d.0-2.1/input0 of station 0 "
        "forgotten"}},
      {"a keyboard placed",
       &placed,
       &confirmed,
       links,
       {"link /etc/X11/Xinput/keyboard0: /dev/input/null -> "
        "/dev/input/event2",
        "table: keyboard usb-0000:00:1d.0-1.1/input0 station 1 -> 0, "
        "provisional -> confirmed",
        "hubs: hub usb-0000:00:1d.0-1. (level 1) no longer serves station 1",
        "hubs: hub usb-0000:00:1d.0-1. (level 1) now serves station 0",
        "memory: keyboard usb-0000:00:1d.0-2.1/input0 of station 0 "
        "forgotten",
        "joined: mouse usb-0000:00:1d.0-1.2/input0 keeps station 0 by hand "
        "now, no longer by its hub",
        "joined: /var/lib/stationinput/joined rewritten",
        "screens: screen card1 /devices/pci0000:00/0000:00:06.0: station none "
        "-> 0",
        "configstat: 02:00 01:00 00:00 -> 02:01 01:01 00:00"}},
  };
  plan_disk disk;
  disk.links["/etc/X11/Xinput/keyboard0"] = {name_state::link,
                                             "/dev/input/null"};
  disk.configstat_text = "02:00 01:00 00:00\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const import_effect effect{std::span(&provisional, 1),
                               std::span(c.after, 1),
                               c.change,
                               {"card1"},
                               c.links,
                               counts};
    EXPECT_EQ(c.lines, plan_lines(compare_import(effect, disk)));
  }
}

// The text says there is nothing to do; the JSON document carries each
// change with its line, and escapes nothing a terminal needs escaped.
TEST(PlanRender, TextAndJsonTellTheSameChanges) {
  run_decision decision = again_over({});
  decision.counts = {2, 1, 2, 1, 1, 0};
  plan_disk disk;
  disk.configstat_text = format_configstat(decision.counts);
  EXPECT_EQ("nothing would change\n",
            render_plan_text(compare_run(decision, {}, disk)));

  const usbinput_entry odd = device(k_type_kbd, 0, 0, "usb-\x1b[1m/input0", 2);
  disk.configstat_text = "02:00 02:00 01:00\n";
  const run_changes changes = compare_run(decision, std::span(&odd, 1), disk);
  EXPECT_EQ(
      "table: keyboard usb-\\x1b[1m/input0 added at station 0, provisional\n"
      "configstat: 02:00 02:00 01:00 -> 02:01 02:01 01:00\n",
      render_plan_text(changes));
  const nlohmann::json doc = nlohmann::json::parse(render_plan_json(changes));
  EXPECT_TRUE(doc["would_change"].get<bool>());
  ASSERT_EQ(2u, doc["changes"].size());
  EXPECT_EQ(plan_lines(changes)[0], doc["changes"][0]["line"]);
  EXPECT_EQ("usb-\x1b[1m/input0", doc["changes"][0]["path"]);
  EXPECT_TRUE(doc["changes"][0]["before"].is_null());
  EXPECT_EQ(0, doc["changes"][0]["after"]["station"]);
  EXPECT_EQ("02:00 02:00 01:00\n", doc["changes"][1]["before"]);
}

}  // namespace
}  // namespace station::ctl
