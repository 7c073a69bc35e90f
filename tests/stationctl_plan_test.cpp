// The real stationctl plan in the private root: what it foretells of a run
// of stationinput is what the real run then does, and foretelling writes
// nothing at all.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "private_root.h"
#include "stationutils.h"
#include "sysfs_fixture.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using json = nlohmann::json;
using StationctlPlan = PrivateRootTest;

// USB paths of the keyboards on hubs 1 and 2. The table and hub strings below spell the same paths
// out in full, so a change here has to be made there too.
constexpr char k_kbd0[] = "usb-0000:00:1d.0-1.1/input0";
constexpr char k_kbd1[] = "usb-0000:00:1d.0-2.1/input0";
// Put in front of the memory file that a case writes by hand, so that file starts with this header
// line.
constexpr char k_memory_header[] =
    "# Confirmed input devices absent for now: kind, station, USB path.\n";

// Two stations: a keyboard on each of hubs 1 and 2, a mouse on hub 1 and
// one on a second controller that belongs to no station.
const std::string k_keyboard0 = device_block(k_kbd0, "sysrq kbd leds event2");
// The second keyboard, on event3. Leaving this block out of the listing is how the
// unplugged-keyboard cases are staged.
const std::string k_keyboard1 = device_block(k_kbd1, "sysrq kbd leds event3");
// Two mouse blocks. The second sits on controller 1d.1, so neither hub path prefix in k_hubs
// covers it.
const std::string k_mice =
    device_block("usb-0000:00:1d.0-1.2/input0", "mouse0 event4") +
    device_block("usb-0000:00:1d.1-1/input0", "mouse1 event5");

// Both keyboards and the mouse on hub 1 confirmed; the other mouse is
// provisional on station 1.
constexpr char k_confirmed[] =
    "D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D101(kbd): Bus=03 Dev#=003 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n"
    "D102(mse): Bus=03 Dev#=004 Srn#=00 Prot=02 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.2/input0\n"
    "D003(mse): Bus=03 Dev#=005 Srn#=01 Prot=02 Mouse=01 Lev=01 "
    "Path=usb-0000:00:1d.1-1/input0\n";
// Each hub path ends in a dot and Len=019 is its length: "usb-0000:00:1d.0-1." has 19 characters.
// read_machine_state cuts each hub path to its len before comparing.
constexpr char k_hubs[] =
    "001: Screen=00 Level=01 Len=019 Path=usb-0000:00:1d.0-1.\n"
    "002: Screen=01 Level=01 Len=019 Path=usb-0000:00:1d.0-2.\n";
// The same machine with the stations of the two keyboards swapped, the
// hub 1 mouse following its keyboard.
constexpr char k_swapped[] =
    "D100(kbd): Bus=03 Dev#=002 Srn#=01 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.1/input0\n"
    "D101(kbd): Bus=03 Dev#=003 Srn#=00 Prot=01 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-2.1/input0\n"
    "D102(mse): Bus=03 Dev#=004 Srn#=01 Prot=02 Mouse=00 Lev=02 "
    "Path=usb-0000:00:1d.0-1.2/input0\n"
    "D003(mse): Bus=03 Dev#=005 Srn#=00 Prot=02 Mouse=01 Lev=01 "
    "Path=usb-0000:00:1d.1-1/input0\n";
// The hubs of k_hubs with their Screen values traded, to match k_swapped.
constexpr char k_swapped_hubs[] =
    "001: Screen=01 Level=01 Len=019 Path=usb-0000:00:1d.0-1.\n"
    "002: Screen=00 Level=01 Len=019 Path=usb-0000:00:1d.0-2.\n";

// Stages the station count of 2 and all four devices, with no table, hub or memory file, so the
// next run finds no table.
void stage_fresh() {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_keyboard0 + k_keyboard1 + k_mice);
}

// The machine after a boot run over the table and hubs given.
void stage_after_run(const char* table, const char* hubs) {
  // The station count and the listing have to be in place before the table and hubs are laid over
  // them.
  stage_fresh();
  write_file("/etc/usbinput", table);
  write_file("/etc/usbhub", hubs);
  // A fatal assertion in this void helper returns only from the helper, so the calling test goes
  // on and reports the failure.
  ASSERT_EQ(1, run_stationinput({}).status);
  // Proves the run kept the given table byte for byte, so the staged state is exactly the table
  // passed in.
  ASSERT_EQ(table, read_file("/etc/usbinput"));
}

// The baseline most cases start from: the confirmed table and hubs after one run.
void stage_confirmed() {
  stage_after_run(k_confirmed, k_hubs);
}

void replace_with_link(const std::string& name, const std::string& target) {
  ::unlink(name.c_str());
  // The earlier unlink's result is ignored, so a name that is not there is fine. The symlink
  // itself must succeed.
  ASSERT_EQ(0, ::symlink(target.c_str(), name.c_str()));
}

// The lines of the links a run makes where none stand: the placeholders of
// stations 0 to 9 in the order the run makes them, each pointing at its
// device where `devices` names one.
std::vector<std::string> links_made(
    const std::map<std::string, std::string>& devices) {
  // Ten stations by five kinds gives 50 lines, station by station, in the kind order below.
  std::vector<std::string> lines;
  for (int station = 0; station < 10; ++station) {
    // kind is a std::string copy of each literal, so `kind == "mouse"` compares text and `kind +
    // ...` builds a string.
    for (const std::string kind :
         {"keyboard", "barcode", "magreader", "mouse", "touch"}) {
      const std::string name = kind + std::to_string(station);
      const auto device = devices.find(name);
      // A named device wins. Otherwise a mouse falls back to /dev/null and every other kind to
      // /dev/input/null. For example, {"mouse0", "/dev/input/mouse0"} yields "link
      // /etc/X11/Xinput/mouse0: (none) -> /dev/input/mouse0", while barcode0 yields "... ->
      // /dev/input/null".
      const std::string target = device != devices.end() ? device->second
                                 : kind == "mouse"       ? "/dev/null"
                                                         : "/dev/input/null";
      lines.push_back("link /etc/X11/Xinput/" + name + ": (none) -> " + target);
    }
  }
  return lines;
}

std::vector<std::string> concat(std::vector<std::string> a,
                                const std::vector<std::string>& b) {
  // a is taken by value, so the caller's first vector is left as it was and the copy gets b
  // appended.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only text ended by a newline is returned: "x\ny\n" gives {"x", "y"}, "x\ny" gives {"x"}, and ""
// gives nothing.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Everything under the roots as lstat and the contents tell it: a file,
// link or directory made, removed, written, renamed over or touched
// (mtimes and ctimes to the nanosecond) shows.
std::map<std::string, std::string> snapshot(
    const std::vector<std::string>& roots) {
  // Keyed by path in a std::map, so two snapshots compare equal regardless of directory read
  // order.
  std::map<std::string, std::string> facts;
  std::vector<std::string> pending = roots;
  // A depth-first walk with an explicit stack. Every directory found is pushed, so the whole tree
  // under each root is covered.
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    struct stat st {};
    // A path that cannot be lstat'ed, such as a root not there, gets no entry. A path created
    // later then shows up as a new key.
    if (::lstat(path.c_str(), &st) != 0)
      continue;
    // The inode reveals a file renamed over with the same size and content. The nanosecond mtime
    // and ctime reveal a rewrite or a touch that changes nothing else.
    std::string fact =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
        std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " m" +
        std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec) + " c" +
        std::to_string(st.st_ctim.tv_sec) + "." +
        std::to_string(st.st_ctim.tv_nsec);
    // lstat does not follow links, so a link's own target is recorded, not the file it points at.
    // An unreadable target or content is recorded as "?".
    if (S_ISLNK(st.st_mode))
      fact += " -> " + read_link(path).value_or("?");
    else if (S_ISREG(st.st_mode))
      fact += " " + read_file(path).value_or("?");
    facts[path] = fact;
    // Only directories are descended. A directory that opendir refuses is still recorded itself,
    // just not its entries.
    if (!S_ISDIR(st.st_mode))
      continue;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
      continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        pending.push_back(path + "/" + name);
    }
    ::closedir(dir);
  }
  return facts;
}

std::map<std::string, std::string> snapshot_state() {
  // These three roots hold everything a run or import writes here. /opt, where the layouts are
  // put, lies outside them.
  return snapshot({"/etc", "/var/log", "/var/lib/stationinput"});
}

// The same but for the lock file, which every writer marks while it holds
// it, whether or not it then changes anything.
std::map<std::string, std::string> snapshot_but_lock() {
  std::map<std::string, std::string> facts = snapshot_state();
  // Every other path still has to match exactly.
  facts.erase(k_lock_path);
  return facts;
}

// What a run changes, as plan --json tells it and as the files show it.
struct machine_state {
  // Keyed by full path under /etc/X11/Xinput, so the names match a link change's "name".
  std::map<std::string, std::string> links;  // full name -> target
  // The columns are the JSON that row_columns builds. They must equal a table change's "after"
  // exactly, since apply_plan stores that object as it is.
  std::map<std::string, json> rows;          // "kind path" -> columns
  std::set<std::string> memory;              // "kind station path"
  // Empty when read_file finds no configstat file.
  std::optional<std::string> configstat;
  bool hubs = false;
  // A multiset, so two equal hub lines count twice, and apply_plan drops one copy at a time.
  std::multiset<std::string> hub_lines;  // "station level port-path"
  std::map<std::string, int> screens;    // place -> station
  // The defaulted comparison covers every field, so any difference between the predicted and the
  // real state fails the test.
  bool operator==(const machine_state&) const = default;
};

json row_columns(const usbinput_entry& row) {
  // "confirmed" is true only when configured is 1; any other value reads as false.
  return {{"station", row.screen}, {"confirmed", row.configured == 1},
          {"event", row.event},    {"mouse", row.mouse},
          {"bus", row.bus},        {"level", row.level}};
}

machine_state read_machine_state() {
  machine_state state;
  for (const auto& [name, target] : xinput_links())
    state.links["/etc/X11/Xinput/" + name] = target;
  device_table table{};
  const int count =
      parse_usbinput(read_file("/etc/usbinput").value_or(""), table);
  for (int i = 0; i < count; ++i)
    state.rows[std::string(kind_or_label(table[i].type)) + " " +
               std::string(path_text(table[i].path))] = row_columns(table[i]);
  for (const remembered_entry& entry :
       parse_remembered(read_file(k_remembered_path).value_or("")))
    state.memory.insert(std::string(input_link_kind(entry.type)) + " " +
                        std::to_string(entry.screen) + " " +
                        std::string(path_text(entry.path)));
  state.configstat = read_file("/etc/X11/Xinput/configstat");
  // The flag is kept apart from hub_lines, so an empty /etc/usbhub differs from no file at all.
  state.hubs = exists("/etc/usbhub");
  usbhub_list hubs;
  parse_usbhub(read_file("/etc/usbhub").value_or(""), hubs);
  for (const screen_entry& screen :
       parse_screens(read_file(k_screens_path).value_or("")).screens)
    state.screens[screen.place] = screen.station;
  for (const usbhub_entry& hub : hubs)
    state.hub_lines.insert(std::to_string(hub.screen) + " " +
                           std::to_string(hub.level) + " " +
                           std::string(path_text(hub.path))
                               .substr(0, static_cast<std::size_t>(hub.len)));
  return state;
}

// The state before, with every change of the plan applied.
machine_state apply_plan(machine_state state, const json& plan) {
  // Changes are applied in plan order. Areas not matched below, such as "joined", leave the state
  // as it is.
  for (const json& change : plan["changes"]) {
    const std::string area = change["area"];
    // A change without a "change" key gives "", so none of the comparisons with it match.
    const std::string what = change.value("change", "");
    if (area == "link") {
      state.links[change["name"]] = change["after"];
    } else if (area == "table" && change.contains("kind")) {
      const std::string key = change["kind"].get<std::string>() + " " +
                              change["path"].get<std::string>();
      // A row either leaves or is replaced whole by "after". Moved rows and rows that turn
      // confirmed both come through the replacing branch.
      if (what == "removed")
        state.rows.erase(key);
      else
        state.rows[key] = change["after"];
    } else if (area == "memory" && change.contains("kind")) {
      const std::string key = change["kind"].get<std::string>() + " " +
                              std::to_string(change["station"].get<int>()) +
                              " " + change["path"].get<std::string>();
      if (what == "forgotten")
        state.memory.erase(key);
      else
        state.memory.insert(key);
    } else if (area == "memory" && what == "removed") {
      state.memory.clear();
    } else if (area == "hubs" && what == "deleted") {
      state.hubs = false;
      state.hub_lines.clear();
    } else if (area == "hubs") {
      const std::string line = std::to_string(change["station"].get<int>()) +
                               " " +
                               std::to_string(change["level"].get<int>()) +
                               " " + change["path"].get<std::string>();
      // Any other hubs change means the file exists afterwards. "added" inserts the line and every
      // other change drops one copy of it.
      state.hubs = true;
      if (what == "added")
        state.hub_lines.insert(line);
      else
        state.hub_lines.erase(state.hub_lines.find(line));
    } else if (area == "screens") {
      // A null "after" means the place loses its station.
      if (change["after"].is_null())
        state.screens.erase(change["place"]);
      else
        state.screens[change["place"]] = change["after"];
    } else if (area == "configstat") {
      state.configstat = change["after"];
    }
  }
  return state;
}

// One case: its label, what it stages, the plan's expected status, and the plan's expected text
// lines.
struct situation {
  const char* name;
  void (*stage)();
  int status;
  std::vector<std::string> lines;
};

// Each situation is foretold, twice (text and JSON), without a trace on
// disk; then the real run does exactly what was foretold, and a plan after
// it finds nothing left to do.
TEST_F(StationctlPlan, ForetellsWhatTheRunThenDoes) {
  const situation cases[] = {
      {"a first run on a fresh machine", stage_fresh, 1,
       concat(links_made({{"keyboard0", "/dev/input/event2"},
                          {"mouse0", "/dev/input/mouse0"},
                          {"keyboard1", "/dev/input/event3"},
                          {"mouse1", "/dev/input/mouse1"}}),
              {"table: keyboard usb-0000:00:1d.0-1.1/input0 added at "
               "station 0, provisional",
               "table: keyboard usb-0000:00:1d.0-2.1/input0 added at "
               "station 1, provisional",
               "table: mouse usb-0000:00:1d.0-1.2/input0 added at station 0, "
               "provisional",
               "table: mouse usb-0000:00:1d.1-1/input0 added at station 1, "
               "provisional",
               "configstat: (none) -> 02:00 02:00 02:00"})},
      {"a first run where the table was removed",
       [] {
         // After a swapped run the links point the other way. Then the table goes and the memory
         // names a keyboard on a hub 3 that is not in the listing, so the plan deletes the hubs
         // file and forgets that entry.
         stage_after_run(k_swapped, k_swapped_hubs);
         ASSERT_EQ(0, ::unlink("/etc/usbinput"));
         write_file(k_remembered_path,
                    std::string(k_memory_header) +
                        "kbd 1 usb-0000:00:1d.0-3.1/input0\n");
       },
       1,
       {"link /etc/X11/Xinput/keyboard0: /dev/input/event3 -> "
        "/dev/input/event2",
        "link /etc/X11/Xinput/mouse0: /dev/input/mouse1 -> /dev/input/mouse0",
        "link /etc/X11/Xinput/keyboard1: /dev/input/event2 -> "
        "/dev/input/event3",
        "link /etc/X11/Xinput/mouse1: /dev/input/mouse0 -> /dev/input/mouse1",
        "table: keyboard usb-0000:00:1d.0-1.1/input0 added at station 0, "
        "provisional",
        "table: keyboard usb-0000:00:1d.0-2.1/input0 added at station 1, "
        "provisional",
        "table: mouse usb-0000:00:1d.0-1.2/input0 added at station 0, "
        "provisional",
        "table: mouse usb-0000:00:1d.1-1/input0 added at station 1, "
        "provisional",
        "hubs: /etc/usbhub deleted (a first run)",
        "memory: keyboard usb-0000:00:1d.0-3.1/input0 of station 1 forgotten",
        "configstat: 02:02 02:02 02:01 -> 02:00 02:00 02:00"}},
      {"a second run where nothing changed",
       stage_confirmed,
       0,
       {"nothing would change"}},
      {"a confirmed keyboard unplugged",
       [] {
         stage_confirmed();
         // Keyboard 1 leaves the listing while its confirmed row stays in the table.
         set_device_listing(k_keyboard0 + k_mice);
       },
       1,
       {"link /etc/X11/Xinput/keyboard1: /dev/input/event3 -> "
        "/dev/input/null",
        "table: keyboard usb-0000:00:1d.0-2.1/input0 removed from station 1, "
        "confirmed",
        "memory: keyboard usb-0000:00:1d.0-2.1/input0 of station 1 "
        "remembered (absent)",
        "configstat: 02:02 02:02 02:01 -> 02:01 01:01 02:01"}},
      {"a mouse plugged into station 1's hub",
       [] {
         stage_confirmed();
         // A third mouse appears on hub 2, port 2, beside keyboard 1.
         set_device_listing(
             k_keyboard0 + k_keyboard1 + k_mice +
             device_block("usb-0000:00:1d.0-2.2/input0", "mouse2 event6"));
       },
       1,
       {"link /etc/X11/Xinput/mouse1: /dev/input/mouse1 -> /dev/input/mouse2",
        "link /etc/X11/Xinput/mouse2: /dev/null -> /dev/input/mouse1",
        "table: mouse usb-0000:00:1d.1-1/input0 station 1 -> 2",
        "table: mouse usb-0000:00:1d.0-2.2/input0 added at station 1, "
        "confirmed",
        "configstat: 02:02 02:02 02:01 -> 02:02 02:02 03:02"}},
      {"links changed by hand",
       [] {
         stage_confirmed();
         // keyboard0 is pointed elsewhere, mouse2 is removed, and touch1 becomes an empty regular
         // file, which the plan reports as "(not a link)".
         replace_with_link("/etc/X11/Xinput/keyboard0", "/dev/input/event9");
         ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/mouse2"));
         ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/touch1"));
         write_file("/etc/X11/Xinput/touch1", "");
       },
       1,
       {"link /etc/X11/Xinput/keyboard0: /dev/input/event9 -> "
        "/dev/input/event2",
        "link /etc/X11/Xinput/touch1: (not a link) -> /dev/input/null",
        "link /etc/X11/Xinput/mouse2: (none) -> /dev/null"}},
  };
  // Each case starts on a freshly laid root, so no case sees another's files.
  for (const situation& c : cases) {
    SCOPED_TRACE(c.name);
    lay_fresh_root();
    c.stage();
    // Taken before either plan, including the lock file, so even a touched lock fails the check
    // below.
    const std::map<std::string, std::string> untouched = snapshot_state();

    const run_result text = run_stationctl({"plan"});
    EXPECT_EQ(c.status, text.status);
    EXPECT_EQ("", text.err);
    EXPECT_EQ(c.lines, split_lines(text.out));
    const run_result doc = run_stationctl({"plan", "--json"});
    EXPECT_EQ(c.status, doc.status);
    // Both plans have now run, and neither may have left any trace under the snapshot roots.
    EXPECT_EQ(untouched, snapshot_state());

    const json plan = json::parse(doc.out);
    // would_change must be true exactly when the text plan ended with 1.
    EXPECT_EQ(c.status == 1, plan["would_change"].get<bool>());
    std::vector<std::string> json_lines;
    for (const json& change : plan["changes"])
      json_lines.push_back(change["line"]);
    // With nothing to do, the text plan prints "nothing would change", but the JSON's change list
    // is empty.
    EXPECT_EQ(c.status == 1 ? c.lines : std::vector<std::string>(), json_lines);
    // Read after the plans, which wrote nothing, so this is also the state just before the run.
    const machine_state before = read_machine_state();
    // The run is expected to end with 1 in every case, including the one whose plan ended with 0.
    ASSERT_EQ(1, run_stationinput({}).status);
    // The plan applied to the earlier state has to give exactly what the run left.
    EXPECT_EQ(apply_plan(before, plan), read_machine_state());

    // A plan right after the run must find nothing left, so the run did everything it foretold.
    const run_result after = run_stationctl({"plan"});
    EXPECT_EQ(0, after.status);
    EXPECT_EQ("nothing would change\n", after.out);
  }
}

// A graphics card on a PCI slot, which a layout can give to a station.
const std::string k_card1 = "/devices/pci0000:00/0000:00:06.0";

// The layout of the machine each stage leaves, as export writes it.
std::string export_of(void (*stage)()) {
  // Lays its own fresh root, which wipes whatever was staged before the call.
  lay_fresh_root();
  stage();
  const run_result exported = run_stationctl({"export"});
  // A failed export is reported, but its output is still returned.
  EXPECT_EQ(0, exported.status) << exported.err;
  return exported.out;
}

// An import is foretold as a run is, from the import's own decision: the
// plan leaves no trace, the import then does exactly what was foretold,
// and a plan of the same file after it finds nothing left to do.
TEST_F(StationctlPlan, ForetellsWhatAnImportThenDoes) {
  // Every export lays a fresh root, so all the layouts are made before the loop stages any case.
  const std::string confirmed = export_of(stage_confirmed);
  const std::string swapped =
      export_of([] { stage_after_run(k_swapped, k_swapped_hubs); });
  // The confirmed layout plus a line giving card1's place to station 1.
  const std::string confirmed_with_screen =
      confirmed + "screen 1 " + k_card1 + "\n";
  const struct {
    const char* name;
    void (*stage)();
    // A reference to the layout strings above, which outlive the case array.
    const std::string& layout;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"the layout on a machine after its first run",
       [] {
         // A first run only, so the rows are provisional and no hub serves a station yet.
         stage_fresh();
         ASSERT_EQ(1, run_stationinput({}).status);
       },
       confirmed,
       1,
       {"table: keyboard usb-0000:00:1d.0-1.1/input0 provisional -> "
        "confirmed",
        "table: keyboard usb-0000:00:1d.0-2.1/input0 provisional -> "
        "confirmed",
        "table: mouse usb-0000:00:1d.0-1.2/input0 provisional -> confirmed",
        "hubs: hub usb-0000:00:1d.0-1. (level 1) now serves station 0",
        "hubs: hub usb-0000:00:1d.0-2. (level 1) now serves station 1",
        "configstat: 02:00 02:00 02:00 -> 02:02 02:02 02:01"}},
      {"the layout in place",
       stage_confirmed,
       confirmed,
       0,
       {"nothing would change"}},
      {"the stations of the keyboards swapped",
       stage_confirmed,
       swapped,
       1,
       {"link /etc/X11/Xinput/keyboard0: /dev/input/event2 -> "
        "/dev/input/event3",
        "link /etc/X11/Xinput/mouse0: /dev/input/mouse0 -> /dev/input/mouse1",
        "link /etc/X11/Xinput/keyboard1: /dev/input/event3 -> "
        "/dev/input/event2",
        "link /etc/X11/Xinput/mouse1: /dev/input/mouse1 -> /dev/input/mouse0",
        "table: keyboard usb-0000:00:1d.0-1.1/input0 station 0 -> 1",
        "table: keyboard usb-0000:00:1d.0-2.1/input0 station 1 -> 0",
        "table: mouse usb-0000:00:1d.0-1.2/input0 station 0 -> 1",
        "table: mouse usb-0000:00:1d.1-1/input0 station 1 -> 0",
        "hubs: hub usb-0000:00:1d.0-1. (level 1) no longer serves station 0",
        "hubs: hub usb-0000:00:1d.0-2. (level 1) no longer serves station 1",
        "hubs: hub usb-0000:00:1d.0-1. (level 1) now serves station 1",
        "hubs: hub usb-0000:00:1d.0-2. (level 1) now serves station 0"}},
      {"a screen given to a station",
       [] {
         stage_confirmed();
         // card1 is present in sysfs but has no station, so only the screen line differs from the
         // layout.
         add_graphics_device(k_card1, "card1");
       },
       confirmed_with_screen,
       1,
       {"screens: screen card1 /devices/pci0000:00/0000:00:06.0: station "
        "none -> 1"}},
      {"a mouse below a hub of the file joins its station",
       [] {
         stage_fresh();
         // The mouse on hub 2 lands on station 2 at the first run. The import moves it to its
         // hub's station and rewrites the joined file.
         set_device_listing(
             k_keyboard0 + k_keyboard1 + k_mice +
             device_block("usb-0000:00:1d.0-2.2/input0", "mouse2 event6"));
         ASSERT_EQ(1, run_stationinput({}).status);
       },
       confirmed,
       1,
       {"link /etc/X11/Xinput/mouse1: /dev/input/mouse1 -> /dev/input/mouse2",
        "link /etc/X11/Xinput/mouse2: /dev/input/mouse2 -> /dev/input/mouse1",
        "table: keyboard usb-0000:00:1d.0-1.1/input0 provisional -> "
        "confirmed",
        "table: keyboard usb-0000:00:1d.0-2.1/input0 provisional -> "
        "confirmed",
        "table: mouse usb-0000:00:1d.0-1.2/input0 provisional -> confirmed",
        "table: mouse usb-0000:00:1d.1-1/input0 station 1 -> 2",
        "table: mouse usb-0000:00:1d.0-2.2/input0 station 2 -> 1, "
        "provisional -> confirmed",
        "hubs: hub usb-0000:00:1d.0-1. (level 1) now serves station 0",
        "hubs: hub usb-0000:00:1d.0-2. (level 1) now serves station 1",
        "joined: /var/lib/stationinput/joined rewritten",
        "configstat: 02:00 02:00 03:00 -> 02:02 02:02 03:02"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_fresh_root();
    c.stage();
    // /opt is outside the snapshot roots, so writing the layout does not count as a change.
    write_file("/opt/layout", c.layout);
    // Kept to compare with the file after the import, since machine_state does not include it.
    const std::optional<std::string> joined = read_file(k_joined_path);
    const std::map<std::string, std::string> untouched = snapshot_state();
    // The import may mark the lock file even when it changes nothing, so its own check leaves the
    // lock out.
    const std::map<std::string, std::string> kept_but_lock =
        snapshot_but_lock();
    const run_result text = run_stationctl({"plan", "--import", "/opt/layout"});
    EXPECT_EQ(c.status, text.status);
    EXPECT_EQ("", text.err);
    EXPECT_EQ(c.lines, split_lines(text.out));
    const run_result doc =
        run_stationctl({"plan", "--json", "--import", "/opt/layout"});
    EXPECT_EQ(c.status, doc.status);
    // Both import plans together must leave every file, the lock included, as it was.
    EXPECT_EQ(untouched, snapshot_state());

    const json plan = json::parse(doc.out);
    std::vector<std::string> json_lines;
    for (const json& change : plan["changes"])
      json_lines.push_back(change["line"]);
    // As in the run test, an empty change list stands for "nothing would change".
    EXPECT_EQ(c.status == 1 ? c.lines : std::vector<std::string>(), json_lines);
    const machine_state before = read_machine_state();
    const run_result imported =
        run_stationctl({"import", "--no-signal", "/opt/layout"});
    // Stop this case if the import fails, since the comparisons below assume it went through.
    ASSERT_EQ(0, imported.status) << imported.err;
    EXPECT_EQ(apply_plan(before, plan), read_machine_state());
    // A "joined" change is the only record of the joined file in the plan, and apply_plan skips
    // it.
    const bool joined_foretold = std::any_of(
        plan["changes"].begin(), plan["changes"].end(),
        [](const json& change) { return change["area"] == "joined"; });
    // Compares the optionals, so a file appearing or vanishing also counts as rewritten. The file
    // must change exactly when the plan said it would.
    EXPECT_EQ(joined != read_file(k_joined_path), joined_foretold);
    // When nothing was foretold, the import may touch only the lock.
    if (c.status == 0) {
      EXPECT_EQ(kept_but_lock, snapshot_but_lock());
    }

    const run_result after =
        run_stationctl({"plan", "--import", "/opt/layout"});
    EXPECT_EQ(0, after.status);
    EXPECT_EQ("nothing would change\n", after.out);
  }
}

// A layout the machine cannot take is refused in import's own words, with
// status 2, and nothing written.
TEST_F(StationctlPlan, RefusesAnImportAsTheImportWould) {
  // A layout for two stations with both mice, which each case below contradicts.
  const std::string layout = export_of(stage_confirmed);
  const struct {
    const char* name;
    void (*stage)();
    std::string reasons;
  } cases[] = {
      {"another station count",
       [] {
         stage_confirmed();
         // Three stations against the layout's two.
         write_file("/etc/X11/stations", "3\n");
       },
       "stationctl: the file is for 2 stations; /etc/X11/stations gives 3\n"},
      {"a device the machine lacks",
       [] {
         stage_fresh();
         // Without the mice, the run's table has no mouse at usb-0000:00:1d.0-1.2/input0, where
         // the layout puts station 0's mouse.
         set_device_listing(k_keyboard0 + k_keyboard1);
         ASSERT_EQ(1, run_stationinput({}).status);
       },
       "stationctl: mouse usb-0000:00:1d.0-1.2/input0 of station 0 is not on "
       "this machine (/etc/usbinput has no mouse there)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_fresh_root();
    c.stage();
    write_file("/opt/layout", layout);
    const std::map<std::string, std::string> untouched = snapshot_state();
    const std::map<std::string, std::string> kept_but_lock =
        snapshot_but_lock();
    // The plan refuses with 2, prints nothing on stdout, and writes nothing, not even to the lock.
    const run_result plan = run_stationctl({"plan", "--import", "/opt/layout"});
    EXPECT_EQ(2, plan.status);
    EXPECT_EQ(untouched, snapshot_state());
    EXPECT_EQ("", plan.out);
    EXPECT_EQ(c.reasons +
                  "stationctl: /opt/layout does not match this machine; "
                  "import would refuse it\n",
              plan.err);
    // The real import gives the same reasons but ends with 1 and a different last line.
    const run_result imported = run_stationctl({"import", "/opt/layout"});
    EXPECT_EQ(1, imported.status);
    EXPECT_EQ(c.reasons +
                  "stationctl: /opt/layout does not match this machine; "
                  "nothing changed\n",
              imported.err);
    // The lock is left out, since the import may mark it even when it refuses.
    EXPECT_EQ(kept_but_lock, snapshot_but_lock());
  }
}

// A run is planned as the placeholders show the last one was made (the
// hot-plug watcher runs with -r), unless asked for the other kind.
TEST_F(StationctlPlan, PlansTheKindOfRunThePlaceholdersShow) {
  stage_fresh();
  // A run with -r, after which the placeholders show that kind of run.
  ASSERT_EQ(1, run_stationinput({"-r"}).status);
  // With no flag the plan follows the placeholders, so it plans the same kind of run as with
  // --runtime and finds nothing to do.
  EXPECT_EQ("nothing would change\n", run_stationctl({"plan"}).out);
  EXPECT_EQ("nothing would change\n",
            run_stationctl({"plan", "--runtime"}).out);

  // A boot plan over the same placeholders differs only in the idle mice of stations 2 to 9:
  // /dev/null instead of /dev/input/null. Stations 0 and 1 have real mice.
  const run_result boot = run_stationctl({"plan", "--boot"});
  EXPECT_EQ(1, boot.status);
  std::vector<std::string> lines;
  for (int station = 2; station < 10; ++station)
    lines.push_back("link /etc/X11/Xinput/mouse" + std::to_string(station) +
                    ": /dev/input/null -> /dev/null");
  EXPECT_EQ(lines, split_lines(boot.out));
  EXPECT_TRUE(json::parse(run_stationctl({"plan", "--json"}).out)["runtime"]
                  .get<bool>());

  // After a plain run, the placeholders show a boot run, so the plain plan and the --boot plan
  // both end with 0.
  ASSERT_EQ(1, run_stationinput({}).status);
  EXPECT_EQ(0, run_stationctl({"plan", "--boot"}).status);
  EXPECT_EQ(0, run_stationctl({"plan"}).status);
}

// Without what a run cannot go without, plan says what it cannot read,
// ends with 2 and still writes nothing.
TEST_F(StationctlPlan, NamesWhatItCannotRead) {
  const struct {
    const char* name;
    void (*spoil)();
    std::string err;
  } cases[] = {
      {"no station count", [] { ::unlink("/etc/X11/stations"); },
       "stationctl: cannot read /etc/X11/stations: No such file or "
       "directory\n"},
      {"a table that is a directory",
       [] {
         ::unlink("/etc/usbinput");
         // A directory where the table's regular file should be.
         ASSERT_EQ(0, ::mkdir("/etc/usbinput", 0755));
       },
       "stationctl: cannot read /etc/usbinput: not a regular file (a run "
       "would stop there and change nothing)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_fresh_root();
    // Confirmed first, so the only fault is the one the case then adds.
    stage_confirmed();
    c.spoil();
    const std::map<std::string, std::string> untouched = snapshot_state();
    const run_result r = run_stationctl({"plan"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
    // Refusing to plan must leave no trace either.
    EXPECT_EQ(untouched, snapshot_state());
  }
}

// Any user who can read what a run reads gets root's plan; where the
// memory of absent devices is root's alone, there is no plan without it.
TEST_F(StationctlPlan, AnyUserWhoCanReadTheFilesGetsThePlan) {
  stage_confirmed();
  // This run finds keyboard 1 gone and writes it into the memory file.
  set_device_listing(k_keyboard0 + k_mice);  // keyboard 1 away: remembered
  ASSERT_EQ(1, run_stationinput({}).status);
  // With keyboard 1 back, root's plan has a memory entry to forget.
  set_device_listing(k_keyboard0 + k_keyboard1 + k_mice);  // and back
  const run_result as_root = run_stationctl({"plan"});
  ASSERT_EQ(1, as_root.status);
  // Proves the plan read the memory, which is why the closed cases below cannot plan without it.
  ASSERT_NE(std::string::npos,
            as_root.out.find("memory: keyboard usb-0000:00:1d.0-2.1/input0 of "
                             "station 1 forgotten\n"))
      << as_root.out;
  // ctl is the program path that run_as_nobody is given below.
  const std::string ctl = copy_for_nobody(STATIONCTL_BIN, "stationctl");

  const struct {
    const char* name;
    mode_t dir, memory;
  } closed[] = {{"the state directory root's alone", 0700, 0644},
                {"the memory root's alone", 0755, 0600}};
  for (const auto& c : closed) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, ::chmod(k_state_dir, c.dir));
    ASSERT_EQ(0, ::chmod(k_remembered_path, c.memory));
    const run_result r = run_as_nobody(ctl, {"plan"});
    // Without the memory the plan refuses with 2 and prints no partial plan.
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(
        "stationctl: cannot read /var/lib/stationinput/remembered: "
        "Permission denied (a run reads it as root)\n",
        r.err);
  }

  ASSERT_EQ(0, ::chmod(k_state_dir, 0755));
  ASSERT_EQ(0, ::chmod(k_remembered_path, 0644));
  // The directory and memory go back to readable by everyone, and the lock is made 0644 too.
  ASSERT_EQ(0, ::chmod(k_lock_path, 0644));
  const std::map<std::string, std::string> untouched = snapshot_state();
  const run_result open = run_as_nobody(ctl, {"plan"});
  // Once it can read the files, the non-root plan matches root's status and output exactly.
  EXPECT_EQ(as_root.status, open.status);
  EXPECT_EQ(as_root.out, open.out);
  EXPECT_EQ("", open.err);
  // The non-root plan writes nothing either.
  EXPECT_EQ(untouched, snapshot_state());
}

}  // namespace
}  // namespace station::testing
