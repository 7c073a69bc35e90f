// stationctl's command line as the platform's tools have theirs: options
// before the command as after it, one station's status, --no-legend for
// scripts that read the rows, and -q where the exit status answers.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "private_root.h"
#include "settled_stations.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlHabits = PrivateRootTest;

// Kernel device path of hub 2's keyboard, the form lookup takes both with and without --udev in
// these tests.
constexpr char k_kbd2_devpath[] =
    "/devices/pci0000:00/0000:00:1d.0/usb2/2-2/2-2.1/2-2.1:1.0/input/input3";

// Two stations after a first run, hub 2's keyboard confirmed on station 0.
void stage_one_confirmed() {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(k_kbd1_block + k_kbd2_block + k_mouse1_block);
  // The first run is expected to exit 1. The assign then confirms hub 2's keyboard on station 0,
  // which leaves hub 1's keyboard provisional on station 1, as the status and check outputs below
  // show.
  ASSERT_EQ(1, run_stationinput({}).status);
  ASSERT_EQ(0, run_stationctl({"assign", k_kbd2, "0"}).status);
}

// The options before the command give what they give after it, for a
// command that reads and for one that changes.
TEST_F(StationctlHabits, OptionsBeforeTheCommandAreTakenAsAfterIt) {
  using words = std::vector<std::string>;
  // Each pair holds the same words in two orders. The after side may spell an option differently
  // (-q against --quiet) or leave one out (--no-pager), so those differences must not change the
  // result either.
  const struct {
    words before, after;
  } cases[] = {
      {{"--json", "status"}, {"status", "--json"}},
      {{"--no-legend", "status", "1"}, {"status", "1", "--no-legend"}},
      {{"-q", "check"}, {"check", "--quiet"}},
      {{"--no-pager", "--json", "check"}, {"check", "--json"}},
      {{"--udev", "lookup", k_kbd2_devpath},
       {"lookup", k_kbd2_devpath, "--udev"}},
      {{"--no-links", "assign", "0", "0"}, {"assign", "0", "0", "--no-links"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before));
    lay_fresh_root();
    stage_one_confirmed();
    const run_result before = run_stationctl(c.before);
    // Read before the root is laid again, so the table the options-first run left can be compared
    // with the one the options-last run leaves.
    const std::optional<std::string> table = read_file("/etc/usbinput");
    lay_fresh_root();
    stage_one_confirmed();
    const run_result after = run_stationctl(c.after);
    // A status of 2 fails the case even when both orders agree on it, so two runs that end alike
    // in 2 cannot pass.
    EXPECT_NE(2, before.status) << before.err;
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(after.err, before.err);
    EXPECT_EQ(read_file("/etc/usbinput"), table);
  }
}

TEST_F(StationctlHabits, StatusOfOneStationShowsItAlone) {
  stage_one_confirmed();
  // Station 1 holds only hub 1's keyboard, #0, still provisional, and its other kinds are
  // placeholders. The hub section lists no hub for it, while station 0's JSON below lists one.
  const run_result text = run_stationctl({"status", "1", "--no-legend"});
  EXPECT_EQ(0, text.status);
  EXPECT_EQ("", text.err);
  EXPECT_EQ(
      "station 1 of 2\n\n"
      "1  keyboard   0  provisional  /dev/input/event2  "
      "usb-0000:00:1d.0-1.1/input0  ok           046d:c077  device\n"
      "1  mouse      -  -            -                  -                   "
      "         placeholder\n"
      "1  touch      -  -            -                  -                   "
      "         placeholder\n"
      "1  barcode    -  -            -                  -                   "
      "         placeholder\n"
      "1  magreader  -  -            -                  -                   "
      "         placeholder\n"
      "\nHUBS OF /etc/usbhub\n(none)\n",
      text.out);

  const run_result json = run_stationctl({"status", "0", "--json"});
  EXPECT_EQ(0, json.status);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(0, doc["station"]);
  EXPECT_EQ(2, doc["station_count"]);
  EXPECT_EQ(k_kbd2, doc["keyboard"]["device"]["path"]);
  EXPECT_EQ(true, doc["keyboard"]["device"]["confirmed"]);
  ASSERT_EQ(1u, doc["hubs"].size());
  EXPECT_EQ("usb-0000:00:1d.0-2.", doc["hubs"][0]["path"]);

  // Stations run from 0 to the count minus one. With 2 in /etc/X11/stations, station 2 is refused
  // with exit 1 and nothing on standard output.
  const run_result past = run_stationctl({"status", "2"});
  EXPECT_EQ(1, past.status);
  EXPECT_EQ("", past.out);
  EXPECT_EQ(
      "stationctl: STATION \"2\": /etc/X11/stations gives 2 stations (0 to "
      "1)\n",
      past.err);
}

// Without the legend a script gets the rows: no column heads, and check
// only its problems.
TEST_F(StationctlHabits, NoLegendLeavesOutHeadsAndSummary) {
  stage_one_confirmed();
  const run_result check = run_stationctl({"check"});
  const run_result rows = run_stationctl({"check", "--no-legend"});
  EXPECT_EQ(check.status, rows.status);
  EXPECT_EQ(
      "station 0: mouse #2 usb-0000:00:1d.0-1.2/input0 is provisional "
      "(stationctl assign DEVICE 0 confirms one)\n"
      "station 1: keyboard #0 usb-0000:00:1d.0-1.1/input0 is provisional "
      "(stationctl identify 1 confirms one)\n"
      "station 1: no mouse\n",
      rows.out);
  // The summary is the only line the legend adds to check: the three problem rows above, then
  // their count, 3.
  EXPECT_EQ(
      rows.out + "3 problems; 2 stations, 1 keyboard and 0 mice confirmed\n",
      check.out);

  // Without the STATION heads, the hub section still keeps its title line and its hub row.
  const run_result status = run_stationctl({"status", "--no-legend"});
  EXPECT_EQ(0, status.status);
  EXPECT_EQ(std::string::npos, status.out.find("STATION  ")) << status.out;
  EXPECT_NE(std::string::npos,
            status.out.find("\nHUBS OF /etc/usbhub\n"
                            "0  usb-0000:00:1d.0-2.  1  yes\n"))
      << status.out;

  // Seats are turned on first so that the listing has a row for each station after the state line,
  // which --no-legend keeps.
  ASSERT_EQ(0, run_stationctl({"seats", "on"}).status);
  const run_result seats = run_stationctl({"seats", "--no-legend"});
  EXPECT_EQ("seats: on (/etc/stationinput/seats)\n0  seat0\n1  seat1\n",
            seats.out);
}

// -q leaves standard output empty where the exit status answers; a
// failure is still said.
TEST_F(StationctlHabits, QuietLeavesTheAnswerToTheStatus) {
  using words = std::vector<std::string>;
  // Each command is paired with the exit status that alone must answer it. check ends with 1
  // because the staged stations have problems; the others end with 0.
  const struct {
    words args;
    int status;
  } cases[] = {
      {{"check", "-q"}, 1},
      {{"plan", "-q"}, 0},
      {{"lookup", "-q", k_kbd2_devpath}, 0},
      {{"lookup", "--quiet", "--udev", k_kbd2_devpath}, 0},
      {{"assign", "-q", "0", "1"}, 0},
      {{"unassign", "-q", k_kbd2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    lay_fresh_root();
    // Staged afresh for each case, since assign and unassign change /etc/usbinput and every case
    // must start from the same table.
    stage_one_confirmed();
    const run_result r = run_stationctl(c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
  }
  lay_fresh_root();
  stage_one_confirmed();
  // Run again outside the loop to show that -q silences the output but not the change: device #0,
  // hub 1's keyboard, goes to station 1 and its entry in the table is rewritten.
  const run_result changed = run_stationctl({"assign", "-q", "0", "1"});
  EXPECT_EQ(0, changed.status);
  EXPECT_NE(
      std::string::npos,
      read_file("/etc/usbinput")->find("D100(kbd): Bus=03 Dev#=002 Srn#=01"))
      << *read_file("/etc/usbinput");
  // Station 9 is past the two stations. -q leaves standard output empty, yet the refusal still
  // reaches standard error, with exit 1.
  const run_result refused = run_stationctl({"assign", "-q", "9", "1"});
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("", refused.out);
  EXPECT_NE("", refused.err);
  // What a person reads is still shown.
  EXPECT_NE("", run_stationctl({"status", "-q"}).out);
}

}  // namespace
}  // namespace station::testing
