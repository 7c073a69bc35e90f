/*
 * Tests of stationctl's command line, each feeding a made-up argv to parse_command_line or
 * plain_command_line and checking the request, the exit status and what went to each stream. A
 * usage error must leave no request, status 2, nothing on out and a message on err. Help must give
 * status 0 with its text on out. Options written before the command must give the same request as
 * after it. The plain forms must be exactly the parser's requests, and plain_command_line must
 * decline every other shape.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace station::ctl {
namespace {

// What one parse leaves: its result and all it wrote to either stream, so that tests can check
// that errors never reach standard output.
struct parse_run {
  parsed_command_line parsed;
  std::string out, err;
};

// A command line as main gets it: the program's name, then the words.
struct command_line {
  // argv is filled only after the program's name is inserted, because inserting moves the strings
  // and could leave earlier c_str pointers stale; argv points into this object's own words, so it
  // is good only while the object lives.
  explicit command_line(std::vector<std::string> args)
      : words(std::move(args)) {
    words.insert(words.begin(), "stationctl");
    for (const std::string& word : words)
      argv.push_back(word.c_str());
  }
  std::vector<std::string> words;
  std::vector<const char*> argv;
};

std::optional<cli_request> plain(std::vector<std::string> args) {
  const command_line line(std::move(args));
  return plain_command_line(static_cast<int>(line.argv.size()),
                            line.argv.data());
}

// Runs the parser on string streams and keeps their text, so each test reads out and err
// separately.
parse_run parse(std::vector<std::string> args) {
  const command_line line(std::move(args));
  const std::vector<const char*>& argv = line.argv;
  std::ostringstream out, err;
  parse_run run;
  run.parsed =
      parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Each shape ends the same way whatever is wrong: nothing parsed, status 2, silence on out. For
// example, "identify 0 --timeout 0" is under the lower bound, and "plan --boot --runtime" gives
// two choices that exclude each other.
TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"status", "extra"},
      {"status", "--bogus"},
      {"lookup"},
      {"assign", "/dev/input/event5"},
      {"assign", "1", "2", "3"},
      {"unassign"},
      {"identify"},
      {"identify", "0", "--timeout", "0"},
      {"identify", "0", "--timeout", "soon"},
      {"status", "assign", "1", "2"},
      {"plan", "--boot", "--runtime"},
      {"plan", "now"},
      {"plan", "--import"},
      {"plan", "--import", "/x", "--boot"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const parse_run run = parse(args);
    EXPECT_FALSE(run.parsed.request);
    EXPECT_EQ(k_exit_usage, run.parsed.exit_status);
    EXPECT_EQ("", run.out);
    EXPECT_NE("", run.err);
  }
}

// Every usage error is one line in stationctl's voice, naming what is wrong,
// then the usage of the command at fault; none of CLI11's own texts shows.
TEST(CommandLine, UsageErrorsAreSaidInStationctlsWords) {
  // The usage line printed under each message: a required argument is bare (DEVICE STATION) and an
  // optional one bracketed ([STATION]); with no command yet, the program-wide usage is shown.
  const std::string top =
      "usage: stationctl [OPTIONS] COMMAND [ARGUMENTS] (stationctl --help "
      "lists the commands)\n";
  const std::string assign =
      "usage: stationctl assign [OPTIONS] DEVICE STATION (stationctl assign "
      "--help tells more)\n";
  const std::string identify =
      "usage: stationctl identify [OPTIONS] STATION (stationctl identify "
      "--help tells more)\n";
  const std::string status =
      "usage: stationctl status [OPTIONS] [STATION] (stationctl status --help "
      "tells more)\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{},
       "stationctl: no command given (one of status, check, plan, lookup, "
       "assign, unassign, identify, seats, export or import)\n" +
           top},
      {{"--bogus"}, "stationctl: unknown option --bogus\n" + top},
      {{"status", "--bogus=1"},
       "stationctl: unknown option --bogus for status\n" + status},
      {{"--json", "assign", "1", "2"},
       "stationctl: unknown option --json for assign\n" + assign},
      {{"assign"}, "stationctl: DEVICE is missing\n" + assign},
      {{"assign", "/dev/input/event5"},
       "stationctl: STATION is missing\n" + assign},
      {{"assign", "1", "2", "3", "4"},
       "stationctl: more arguments than assign takes: 3 4\n" + assign},
      {{"identify", "0", "--timeout", "30s"},
       "stationctl: --timeout: 30s is not a whole number of seconds from 1 to "
       "86400\n" +
           identify},
      {{"identify", "0", "--timeout", "0"},
       "stationctl: --timeout: 0 is not a whole number of seconds from 1 to "
       "86400\n" +
           identify},
      {{"identify", "0", "--timeout"},
       "stationctl: --timeout needs a value\n" + identify},
      {{"identify", "0", "--kind", "pen"},
       "stationctl: --kind: pen is no kind (keyboard, mouse, touch, barcode, "
       "magreader or any)\n" +
           identify},
      {{"identify", "0", "--kind", "mouse", "--all"},
       "stationctl: --kind and --all cannot be given together\n" + identify},
      {{"status", "one"},
       "stationctl: STATION: one is not a station number\n" + status},
      {{"status", "--tree", "1"},
       "stationctl: --tree and STATION cannot be given together\n" + status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const parse_run run = parse(c.args);
    EXPECT_FALSE(run.parsed.request);
    EXPECT_EQ(k_exit_usage, run.parsed.exit_status);
    EXPECT_EQ("", run.out);
    // An exact comparison, so any word of CLI11's own text left in the message fails the case.
    EXPECT_EQ(c.err, run.err);
  }
}

// Options before the command are the command's as if they followed it,
// the common ones included; a value they take comes with them.
TEST(CommandLine, OptionsMayComeBeforeTheCommand) {
  using words = std::vector<std::string>;
  // Each pair must parse to equal requests. "--textfile /x check" works because --textfile takes a
  // value: move_leading_options skips two words and finds check as the command. --no-pager, absent
  // from the later form, must change nothing that the request compares.
  const struct {
    words before, after;
  } cases[] = {
      {{"--json", "status"}, {"status", "--json"}},
      {{"--tree", "status"}, {"status", "--tree"}},
      {{"-q", "--no-legend", "check"}, {"check", "--quiet", "--no-legend"}},
      {{"--textfile", "/x", "check"}, {"check", "--textfile", "/x"}},
      {{"--timeout", "5", "--kind", "mouse", "identify", "1"},
       {"identify", "1", "--timeout", "5", "--kind", "mouse"}},
      {{"--no-pager", "--no-links", "assign", "0", "1"},
       {"assign", "0", "1", "--no-links"}},
      {{"--udev", "lookup", "/devices/usb2"},
       {"lookup", "/devices/usb2", "--udev"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before));
    const parse_run before = parse(c.before);
    const parse_run after = parse(c.after);
    ASSERT_TRUE(before.parsed.request) << before.err;
    ASSERT_TRUE(after.parsed.request) << after.err;
    // The request's defaulted operator== compares every field, so any option lost or misread in
    // the move shows here.
    EXPECT_TRUE(*before.parsed.request == *after.parsed.request);
  }
  // The common options -q and --no-legend still apply when the command has a positional argument
  // after the moved words.
  const parse_run run = parse({"-q", "--no-legend", "status", "2"});
  ASSERT_TRUE(run.parsed.request);
  EXPECT_EQ(verbosity::quiet, run.parsed.request->detail);
  EXPECT_EQ(legend_choice::hidden, run.parsed.request->legend);
  EXPECT_EQ("2", run.parsed.request->station);
  // Without -q, the detail stays at its default, so the check above is not passing by accident.
  EXPECT_EQ(verbosity::normal, parse({"status"}).parsed.request->detail);
}

// Help is written to out, leaves no request and gives status 0, both for the program and for one
// command.
TEST(CommandLine, HelpIsNoError) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"assign", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const parse_run run = parse(args);
    EXPECT_FALSE(run.parsed.request);
    EXPECT_EQ(k_exit_ok, run.parsed.exit_status);
    // "assign" appears in the top help's command list and in assign's own help, so one search fits
    // both cases.
    EXPECT_NE(std::string::npos, run.out.find("assign"));
  }
}

TEST(CommandLine, ReadsEachCommandsArguments) {
  parse_run run = parse({"assign", "--no-links", "/dev/input/event5", "2"});
  ASSERT_TRUE(run.parsed.request);
  EXPECT_EQ(command::assign, run.parsed.request->what);
  EXPECT_EQ("/dev/input/event5", run.parsed.request->device);
  EXPECT_EQ("2", run.parsed.request->station);
  // --no-links, given before the positional arguments, means the links are left alone.
  EXPECT_EQ(link_choice::leave, run.parsed.request->links);

  run = parse({"lookup", "--udev", "/devices/pci0000:00/x"});
  ASSERT_TRUE(run.parsed.request);
  EXPECT_EQ(command::lookup, run.parsed.request->what);
  EXPECT_EQ(lookup_format::udev, run.parsed.request->lookup);
  EXPECT_EQ("/devices/pci0000:00/x", run.parsed.request->devpath);

  run = parse({"identify", "1"});
  ASSERT_TRUE(run.parsed.request);
  // The defaults when identify is given only a station: a 30-second timeout and links remade and
  // signalled.
  EXPECT_EQ(30, run.parsed.request->timeout_seconds);
  EXPECT_EQ(link_choice::publish, run.parsed.request->links);
  run = parse({"identify", "--timeout", "5", "1"});
  ASSERT_TRUE(run.parsed.request);
  EXPECT_EQ(5, run.parsed.request->timeout_seconds);
  EXPECT_EQ("1", run.parsed.request->station);

  run = parse({"status", "--json"});
  ASSERT_TRUE(run.parsed.request);
  EXPECT_EQ(status_format::json, run.parsed.request->format);

  // plan with no option foretells a run like the last one.
  run = parse({"plan"});
  ASSERT_TRUE(run.parsed.request);
  EXPECT_EQ(command::plan, run.parsed.request->what);
  EXPECT_EQ(planned_run::like_last, run.parsed.request->planned);
  run = parse({"plan", "--runtime", "--json"});
  ASSERT_TRUE(run.parsed.request);
  EXPECT_EQ(planned_run::runtime, run.parsed.request->planned);
  EXPECT_EQ(status_format::json, run.parsed.request->format);
  // --import takes the next word as its FILE even when --json comes before it, and the command
  // stays plan.
  run = parse({"plan", "--json", "--import", "/opt/layout"});
  ASSERT_TRUE(run.parsed.request);
  EXPECT_EQ(command::plan, run.parsed.request->what);
  EXPECT_EQ("/opt/layout", run.parsed.request->file);
  EXPECT_EQ(status_format::json, run.parsed.request->format);
}

// The command lines answered without the parser are exactly the requests
// the parser makes of them; every other shape is left to the parser.
TEST(CommandLine, PlainFormsAreTheParsersRequests) {
  const std::vector<std::vector<std::string>> plain_forms = {
      {"status"},
      {"check"},
      {"check", "--journal"},
      {"plan"},
      {"lookup", "/devices/pci0000:00/usb2/2-1"},
      {"lookup", "--udev", "/devices/pci0000:00/usb2/2-1/input/input3/event3"},
      {"lookup", "--seat", "/devices/pci0000:00/usb2/2-1"},
  };
  // Each plain form must first parse cleanly; a parse failure is shown by ASSERT before the two
  // requests are compared.
  for (const std::vector<std::string>& args : plain_forms) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const parse_run run = parse(args);
    ASSERT_TRUE(run.parsed.request);
    const std::optional<cli_request> fast = plain(args);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(*fast == *run.parsed.request);
  }
  // Shapes left to the parser: a devpath not starting with "/", --udev after the devpath, two
  // format options, an unknown option, a second devpath, any help, a shortened command name, and
  // every command outside the plain ones.
  const std::vector<std::vector<std::string>> parsed = {
      {},
      {"status", "--json"},
      {"status", "--tree"},
      {"status", "extra"},
      {"check", "--textfile", "/x"},
      {"check", "--journal", "extra"},
      {"check", "--json"},
      {"plan", "--runtime"},
      {"plan", "--import", "/x"},
      {"lookup"},
      {"lookup", "--udev"},
      {"lookup", "devices/usb2"},
      {"lookup", "--udev", "devices/usb2"},
      {"lookup", "/devices/usb2", "--udev"},
      {"lookup", "--seat", "--udev", "/devices/usb2"},
      {"lookup", "--frob", "/devices/usb2"},
      {"lookup", "/a", "/b"},
      {"--help"},
      {"status", "--help"},
      {"stat"},
      {"assign", "/dev/input/event2", "1"},
  };
  for (const std::vector<std::string>& args : parsed) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // An empty result only means "use the parser"; the parser then decides between a request, a
    // usage error and help.
    EXPECT_FALSE(plain(args));
  }
}

}  // namespace
}  // namespace station::ctl
