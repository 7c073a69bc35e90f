// The real stationctl check in the private root: the outcome the boot unit
// leaves in the journal, each kind of problem on its own line, and the
// tables it cannot do without.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "private_root.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlCheck = PrivateRootTest;

// Puts "check" ahead of any extra arguments, so run_check({"--json"}) runs stationctl check
// --json; every test of this file reaches check through it.
run_result run_check(const std::vector<std::string>& args = {}) {
  std::vector<std::string> all{"check"};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(STATIONCTL_BIN, all, "stationctl");
}

// Two stations: a keyboard and a mouse on each of hubs 1 and 2.
const std::string k_two_stations =
    device_block("usb-0000:00:1d.0-1.1/input0", "sysrq kbd leds event2") +
    device_block("usb-0000:00:1d.0-1.2/input0", "mouse0 event3") +
    device_block("usb-0000:00:1d.0-2.1/input0", "sysrq kbd leds event4") +
    device_block("usb-0000:00:1d.0-2.2/input0", "mouse1 event5");

// The keyboards assigned, and a run that lets the mice join by their hubs.
void stage_confirmed_stations() {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_two_stations);
  // The first run numbers all four devices provisionally and ends with status 1; the first test
  // below shows this state as four problems.
  ASSERT_EQ(1, run_stationinput({}).status);
  // event2 is hub 1's keyboard and event4 hub 2's, so hub 1 is confirmed as station 0 and hub 2 as
  // station 1.
  ASSERT_EQ(
      0,
      run_program(STATIONCTL_BIN, {"assign", "/dev/input/event2", "0"}).status);
  ASSERT_EQ(
      0,
      run_program(STATIONCTL_BIN, {"assign", "/dev/input/event4", "1"}).status);
  // This second run lets the mice join their keyboards' stations by hub; the tests then expect
  // check to count 2 confirmed keyboards and 2 confirmed mice.
  ASSERT_EQ(1, run_stationinput({}).status);
}

// The old link is removed first because symlink fails on a name that exists; a missing link fails
// the assertion instead of being created quietly.
void replace_link(const std::string& name, const std::string& target) {
  ASSERT_EQ(0, ::unlink(name.c_str()));
  ASSERT_EQ(0, ::symlink(target.c_str(), name.c_str()));
}

TEST_F(StationctlCheck, CheckSaysWhatAFirstRunLeavesAndWhenAllIsWell) {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_two_stations);
  ASSERT_EQ(1, run_stationinput({}).status);
  // The problems go to standard output with an empty error stream; status 1 means problems were
  // found, not that check could not run.
  const run_result first = run_check();
  EXPECT_EQ(1, first.status);
  EXPECT_EQ("", first.err);
  EXPECT_EQ(
      "station 0: keyboard #0 usb-0000:00:1d.0-1.1/input0 is provisional "
      "(stationctl identify 0 confirms one)\n"
      "station 0: mouse #1 usb-0000:00:1d.0-1.2/input0 is provisional "
      "(stationctl assign DEVICE 0 confirms one)\n"
      "station 1: keyboard #2 usb-0000:00:1d.0-2.1/input0 is provisional "
      "(stationctl identify 1 confirms one)\n"
      "station 1: mouse #3 usb-0000:00:1d.0-2.2/input0 is provisional "
      "(stationctl assign DEVICE 1 confirms one)\n"
      "4 problems; 2 stations, 0 keyboards and 0 mice confirmed\n",
      first.out);

  // Staging runs again over the first run's tables, so this shows that confirming both keyboards
  // leaves no problem and status 0.
  stage_confirmed_stations();
  const run_result done = run_check();
  EXPECT_EQ(0, done.status);
  EXPECT_EQ("", done.err);
  EXPECT_EQ("2 stations, 2 keyboards and 2 mice confirmed\n", done.out);
}

// Every kind of problem at once, each named on its own line, in the order
// configuration, stations, links, devices.
TEST_F(StationctlCheck, CheckNamesEachProblem) {
  stage_confirmed_stations();
  write_file("/opt/korvane/bin/USBINPUTTABLE",
             "# vendor product type\n0eef 0001 5\n\n0eef 0002\n");
  // A link to a file that does not exist makes the blacklist unreadable, reported as "cannot
  // read".
  ASSERT_EQ(0, ::symlink("/etc/korvane/gone", "/etc/korvane/input-blacklist"));
  write_file("/etc/usbhub", *read_file("/etc/usbhub") + "garbage\n");
  replace_link("/etc/X11/Xinput/mouse1", "/dev/input/mouse7");
  ASSERT_EQ(0, ::unlink("/etc/X11/Xinput/keyboard0"));
  set_device_listing(
      k_two_stations +
      device_block("usb-0000:00:1d.0-2.3/input0", "mouse2 event6"));
  // The six problems come out in the order configuration, stations, links, devices, whatever order
  // they were staged in.
  const run_result r = run_check();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "/opt/korvane/bin/USBINPUTTABLE line 4 is not \"vendor product type\" "
      "in hexadecimal: 0eef 0002\n"
      "cannot read /etc/korvane/input-blacklist\n"
      "/etc/usbhub holds 1 unreadable line\n"
      "/etc/X11/Xinput/keyboard0 is missing; the table gives "
      "/dev/input/event2\n"
      "/etc/X11/Xinput/mouse1 points at /dev/input/mouse7; the table gives "
      "/dev/input/mouse1\n"
      "mouse usb-0000:00:1d.0-2.3/input0 (/dev/input/mouse2) is listed by the "
      "kernel but not in /etc/usbinput\n"
      "6 problems; 2 stations, 2 keyboards and 2 mice confirmed\n",
      r.out);

  // The JSON problems keep the text order: index 3 is the missing keyboard0 link and index 5 is
  // the unlisted mouse on hub 2, port 3.
  const nlohmann::json doc = nlohmann::json::parse(run_check({"--json"}).out);
  EXPECT_FALSE(doc["ok"]);
  EXPECT_EQ(2, doc["confirmed_keyboards"]);
  ASSERT_EQ(6u, doc["problems"].size());
  EXPECT_EQ("link", doc["problems"][3]["kind"]);
  EXPECT_EQ("unlisted", doc["problems"][5]["kind"]);
  EXPECT_EQ("6 problems; 2 stations, 2 keyboards and 2 mice confirmed",
            doc["summary"]);
}

TEST_F(StationctlCheck, CheckJudgesTheStationCount) {
  stage_confirmed_stations();
  // With 12 stations, stations 10 and 11 lie beyond the placeholder range 0 to 9, and stations 2
  // to 11 have no devices, so each gets "no keyboard" and "no mouse".
  write_file("/etc/X11/stations", "12\n");
  const run_result many = run_check();
  EXPECT_EQ(1, many.status);
  EXPECT_TRUE(many.out.starts_with(
      "stations 10 to 11 get no placeholder links (only stations 0 to 9 "
      "do): a kind without a device has no link there\n"
      "station 2: no keyboard\n"))
      << many.out;
  EXPECT_NE(std::string::npos,
            many.out.find("\nstation 11: no keyboard\nstation 11: no mouse\n"))
      << many.out;

  // A count that is not a number counts as 0 stations and is one problem, still with status 1
  // rather than 2.
  write_file("/etc/X11/stations", "two\n");
  const run_result word = run_check();
  EXPECT_EQ(1, word.status);
  EXPECT_EQ(
      "/etc/X11/stations does not begin with the number of stations\n"
      "1 problem; 0 stations, 0 keyboards and 0 mice confirmed\n",
      word.out);
}

// Without the station count or the device table there is nothing to judge:
// status 2 and the file named.
TEST_F(StationctlCheck, CheckEndsWithTwoWhenItCannotRead) {
  // No stations file has been written yet, so check ends with 2 before it prints anything.
  set_device_listing(k_two_stations);
  const run_result no_count = run_check();
  EXPECT_EQ(2, no_count.status);
  EXPECT_EQ("", no_count.out);
  EXPECT_TRUE(
      no_count.err.starts_with("stationctl: cannot read /etc/X11/stations"))
      << no_count.err;

  // stationinput has never run in this test, so /etc/usbinput is absent; --json does not change
  // the empty output or the status.
  write_file("/etc/X11/stations", "2\n");
  const run_result no_table = run_check({"--json"});
  EXPECT_EQ(2, no_table.status);
  EXPECT_EQ("", no_table.out);
  EXPECT_TRUE(no_table.err.starts_with("stationctl: cannot read /etc/usbinput"))
      << no_table.err;
}

// What the boot unit leaves in the journal: the summary first, each line
// with its priority, and a status that fails the unit only when the
// stations cannot be used.
TEST_F(StationctlCheck, CheckForTheJournalFailsOnlyUnusableStations) {
  stage_confirmed_stations();
  // The "<N>" prefixes are syslog priority levels: 5 notice, 4 warning, 3 error; the summary line
  // comes before the problems.
  const run_result good = run_check({"--journal"});
  EXPECT_EQ(0, good.status);
  EXPECT_EQ("<5>2 stations, 2 keyboards and 2 mice confirmed\n", good.out);

  // A single link astray is only a warning, so the unit still succeeds with status 0.
  replace_link("/etc/X11/Xinput/mouse1", "/dev/input/mouse7");
  const run_result warned = run_check({"--journal"});
  EXPECT_EQ(0, warned.status);
  EXPECT_EQ(
      "<4>1 problem; 2 stations, 2 keyboards and 2 mice confirmed\n"
      "<4>/etc/X11/Xinput/mouse1 points at /dev/input/mouse7; the table "
      "gives /dev/input/mouse1\n",
      warned.out);

  // Every keyboard and mouse link astray: nothing the stations can use.
  for (const char* name : {"keyboard0", "keyboard1", "mouse0"})
    replace_link(std::string("/etc/X11/Xinput/") + name, "/dev/input/null");
  // With mouse1 already astray, all four links are now wrong, giving 4 problems and status 3, the
  // one status that fails the unit.
  const run_result astray = run_check({"--journal"});
  EXPECT_EQ(3, astray.status);
  EXPECT_TRUE(astray.out.starts_with(
      "<3>the stations cannot be used: no keyboard or mouse is linked to its "
      "station\n<3>4 problems; "))
      << astray.out;

  // An unreadable count leaves 0 usable stations, so this is status 3 too, while the count itself
  // is listed as a warning.
  write_file("/etc/X11/stations", "two\n");
  const run_result word = run_check({"--journal"});
  EXPECT_EQ(3, word.status);
  EXPECT_EQ(
      "<3>the stations cannot be used: no keyboard or mouse is linked to its "
      "station\n"
      "<3>1 problem; 0 stations, 0 keyboards and 0 mice confirmed\n"
      "<4>/etc/X11/stations does not begin with the number of stations\n",
      word.out);

  // When the file is gone, check cannot judge anything, so the status is 2 and the only output is
  // on the error stream, prefixed <3>.
  ASSERT_EQ(0, ::unlink("/etc/X11/stations"));
  const run_result none = run_check({"--journal"});
  EXPECT_EQ(2, none.status);
  EXPECT_EQ("", none.out);
  EXPECT_TRUE(none.err.starts_with("<3>stationctl: cannot read /etc/X11/stations"))
      << none.err;
}

TEST_F(StationctlCheck, CheckJsonNamesEachProblemsStationAndDevice) {
  stage_confirmed_stations();
  replace_link("/etc/X11/Xinput/mouse1", "/dev/input/mouse7");
  set_device_listing(
      k_two_stations +
      device_block("usb-0000:00:1d.0-2.3/input0", "mouse2 event6"));
  const nlohmann::json doc = nlohmann::json::parse(run_check({"--json"}).out);
  EXPECT_TRUE(doc["usable"]);
  // Only two problems remain: hub 2's mouse link, which belongs to station 1, and the unlisted
  // mouse, which belongs to no station.
  ASSERT_EQ(2u, doc["problems"].size()) << doc.dump();
  EXPECT_EQ(1, doc["problems"][0]["station"]);
  EXPECT_EQ("usb-0000:00:1d.0-2.2/input0", doc["problems"][0]["device"]);
  EXPECT_TRUE(doc["problems"][1]["station"].is_null());
  EXPECT_EQ("usb-0000:00:1d.0-2.3/input0", doc["problems"][1]["device"]);

  // A third station with no devices adds problems that name the station but carry a null device.
  write_file("/etc/X11/stations", "3\n");
  const nlohmann::json three =
      nlohmann::json::parse(run_check({"--json"}).out);
  bool found = false;
  for (const nlohmann::json& problem : three["problems"]) {
    if (problem["message"] == "station 2: no keyboard") {
      found = true;
      EXPECT_EQ(2, problem["station"]);
      EXPECT_TRUE(problem["device"].is_null());
    }
  }
  EXPECT_TRUE(found) << three.dump();
}

// The metrics a node exporter's textfile collector reads, every kind of
// problem listed; only the readability when the tables cannot be read; and
// a file that cannot be written is no success.
TEST_F(StationctlCheck, CheckWritesMetricsForATextfileCollector) {
  stage_confirmed_stations();
  replace_link("/etc/X11/Xinput/mouse1", "/dev/input/mouse7");
  // check must write into an existing directory; the last part of this test shows that a missing
  // one makes the write fail.
  ASSERT_EQ(0, ::mkdir("/var/lib/metrics", 0755));
  const std::string file = "/var/lib/metrics/stationinput.prom";
  const run_result r = run_check({"--journal", "--textfile", file});
  EXPECT_EQ(0, r.status) << r.err;
  const std::optional<std::string> text = read_file(file);
  ASSERT_TRUE(text);
  for (const char* line :
       {"# TYPE stationinput_stations gauge\nstationinput_stations 2\n",
        "\nstationinput_tables_readable 1\n",
        "\nstationinput_confirmed_keyboards 2\n",
        "\nstationinput_confirmed_mice 2\n", "\nstationinput_usable 1\n",
        "\nstationinput_problems{kind=\"link\"} 1\n",
        "\nstationinput_problems{kind=\"keyboard\"} 0\n",
        "\nstationinput_check_time_seconds "})
    EXPECT_NE(std::string::npos, text->find(line)) << line << " in\n" << *text;
  // The file must end up mode 0644, readable by a collector that runs as another user.
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);

  // With the table gone, check ends with 2 but still writes the file, holding only the readability
  // gauge as 0 and no station figures.
  ASSERT_EQ(0, ::unlink("/etc/usbinput"));
  EXPECT_EQ(2, run_check({"--textfile", file}).status);
  const std::optional<std::string> unread = read_file(file);
  ASSERT_TRUE(unread);
  EXPECT_NE(std::string::npos,
            unread->find("\nstationinput_tables_readable 0\n"));
  EXPECT_EQ(std::string::npos, unread->find("stationinput_stations"));

  // The staging is run again because the table was removed above.
  stage_confirmed_stations();
  // The check itself is clean here, yet the write into a missing directory turns the status into 1
  // while the summary is still printed.
  const run_result nowhere =
      run_check({"--textfile", "/var/lib/absent/stationinput.prom"});
  EXPECT_EQ(1, nowhere.status);
  EXPECT_EQ("2 stations, 2 keyboards and 2 mice confirmed\n", nowhere.out);
  EXPECT_TRUE(nowhere.err.starts_with(
      "stationctl: cannot write /var/lib/absent/stationinput.prom: "))
      << nowhere.err;
}

}  // namespace
}  // namespace station::testing
