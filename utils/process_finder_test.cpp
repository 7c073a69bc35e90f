/*
 * Checks the display process finder at two levels. The report_cmdline cases feed raw command-line
 * bytes and pin down how the 255-byte pieces, newlines, NULs and the skipped byte after a piece
 * shape the report. The ProcessFinderTest cases start real /bin/sleep processes under unique
 * program names through sleeper, wait until /proc shows them, and run killProcessByDpy. They then
 * compare the start-up log, with stamps masked, against expected_log and check that the children
 * are still running.
 */
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "log_stamp.h"
#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using namespace std::string_literals;
using strings = std::vector<std::string>;

constexpr char k_found[] = "Found process with same name";

strings as_vector(const std::list<std::string>& list) {
  return strings(list.begin(), list.end());
}

TEST(CmdlineReport, SearchesOnlyTheFirstPieceAndLogsThePiecesAfterIt) {
  const std::string a254(254, 'a');
  struct Case {
    const char* name;
    std::string cmdline;
    std::string pattern;
    strings report;
  };
  // The first piece ends at 255 bytes or after a newline; one byte is skipped after it. "X" plus
  // 254 'a' fills the piece exactly, so its NUL is the skipped byte. A short command line with no
  // newline is all one piece, so only the found line follows.
  const Case cases[] = {
      {"program name matches", "/usr/bin/X\0:1\0"s, "X", {k_found}},
      {"no match", "/usr/bin/X\0:1\0"s, "Y", {}},
      {"pattern only in a later argument", "/usr/bin/X\0:1\0"s, ":1", {}},
      {"empty pattern", "sh\0"s, "", {k_found}},
      {"empty pattern, empty first argument", "\0-c\0"s, "", {k_found}},
      {"empty command line never matches", "", "", {}},
      {"255 bytes are the first piece",
       "X" + a254.substr(1) + "\0"s,
       "X",
       {k_found}},
      {"byte 255 is stepped over", "X" + a254 + "\0"s, "X", {k_found}},
      {"the piece after byte 255", "X" + a254 + "b\0"s, "X", {k_found, ""}},
      {"a long first argument continues at byte 256",
       "X" + a254 + "bcd\0:1\0"s,
       "X",
       {k_found, "cd"}},
      {"pattern past byte 255 of the first argument",
       "X" + a254 + "bcd\0"s,
       "cd",
       {}},
      {"a newline ends a piece", "X1\nX2\0arg\0"s, "X1", {k_found, "2"}},
      {"pattern after a newline", "X1\nX2\0arg\0"s, "X2", {}},
      {"text ends at a NUL inside a piece",
       "X\nab\0cd\nef"s,
       "X",
       {k_found, "b", "ef"}},
      {"a piece naming a display steps over one more byte",
       "X\nAdisplay\nB:1\nC\nD"s,
       "X",
       {k_found, "display\n", ":1\n", "C\n", "D"}},
      {"only one byte after each display piece's follower",
       "X\nAdisplay\nBdisplay\nCD\nE"s,
       "X",
       {k_found, "display\n", "display\n", "CD\n", "E"}},
      {"display at the end", "X\nAdisplay"s, "X", {k_found, "display"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.report, as_vector(report_cmdline(c.cmdline, c.pattern)));
  }
}

// A process of the test's own, running /bin/sleep under the arguments given
// (the first is the program name /proc shows). It is killed and reaped when
// the object goes.
class sleeper {
 public:
  // argv points into args_, which the object keeps. If execv fails, the child exits with 127 and
  // the parent continues.
  explicit sleeper(strings args) : args_(std::move(args)) {
    std::vector<char*> argv;
    for (std::string& arg : args_)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv("/bin/sleep", argv.data());
      ::_exit(127);
    }
    EXPECT_LT(0, pid_);
  }
  // SIGKILL and then waitpid, retried on EINTR, so no child outlives the test or stays a zombie.
  ~sleeper() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  sleeper(const sleeper&) = delete;
  sleeper& operator=(const sleeper&) = delete;

  // True once /proc shows the process under its new command line; the
  // kernel sets it up a moment after the fork.
  bool started() const {
    // /proc shows the arguments joined with NULs, each followed by one.
    std::string expected;
    for (const std::string& arg : args_)
      expected += arg + '\0';
    const std::string path = "/proc/" + std::to_string(pid_) + "/cmdline";
    const timespec pause{0, 1'000'000};
    // Up to 5000 tries 1 ms apart, about five seconds. Before the exec, /proc still shows the test
    // program's own command line.
    for (int i = 0; i < 5000; ++i) {
      if (testing::read_file(path) == expected)
        return true;
      ::nanosleep(&pause, nullptr);
    }
    return false;
  }
  // True while the process runs: nobody has ended it.
  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  strings args_;
  pid_t pid_ = -1;
};

std::string expected_log(const strings& messages) {
  std::string log;
  for (const std::string& message : messages)
    log += "<stamp> killProcessByDpy: " + message + "\n";
  return log;
}

class ProcessFinderTest : public testing::PrivateRootTest {
 protected:
  // A name no other process on the machine carries.
  std::string unique(const std::string& what) const {
    // The pid in the name keeps a match from landing on another process, including one from a
    // parallel run.
    return "stationtest-dpy-" + std::to_string(::getpid()) + "-" + what;
  }
};

TEST_F(ProcessFinderTest, LogsEachMatchWithTheRestOfItsCommandLine) {
  struct Case {
    const char* name;
    strings args;
    std::string pattern;
    strings log;
  };
  const std::string short_name = unique("short");
  const std::string part = "dpy-" + std::to_string(::getpid()) + "-sho";
  const std::string long_name = unique("long-") + std::string(300, 'a');
  const std::string lines_name = unique("lines") + "\nsecond line\nthird";
  const std::string number = "1000." + std::to_string(::getpid()) + "4242";
  // The first log line is always the pattern itself. When the program name matches, the found line
  // comes next, and then any later pieces.
  const Case cases[] = {
      {"short command line",
       {short_name, "1000"},
       short_name,
       {short_name, k_found}},
      {"part of the program name", {short_name, "1000"}, part, {part, k_found}},
      {"command line over 255 bytes",
       {long_name, "1000"},
       unique("long"),
       {unique("long"), k_found, long_name.substr(256)}},
      {"newlines in the program name",
       {lines_name, "1000"},
       unique("lines"),
       {unique("lines"), k_found, "econd line\n", "third"}},
      {"pattern only in a later argument",
       {unique("first"), number},
       number,
       {number}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(k_start_log_path);
    const sleeper child(c.args);
    ASSERT_TRUE(child.started());
    killProcessByDpy(c.pattern);
    const std::optional<std::string> log = testing::read_file(k_start_log_path);
    ASSERT_TRUE(log);
    EXPECT_EQ(expected_log(c.log), testing::mask_log_stamps(*log));
    // The finder only reports; the child must still be running afterwards.
    EXPECT_TRUE(child.alive());
  }
}

TEST_F(ProcessFinderTest, ReportsEveryMatchingProcess) {
  const std::string pattern = unique("twin");
  const sleeper first({pattern + "-1", "1000"});
  const sleeper second({pattern + "-2", "1000"});
  const sleeper other({unique("other"), "1000"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(other.started());
  killProcessByDpy(pattern);
  // One found line per twin. Neither program name reaches another piece, so the two lines are
  // identical whatever order /proc lists them in.
  const strings messages = {pattern, k_found, k_found};
  EXPECT_EQ(expected_log(messages),
            testing::mask_log_stamps(
                testing::read_file(k_start_log_path).value_or("")));
}

}  // namespace
}  // namespace station
