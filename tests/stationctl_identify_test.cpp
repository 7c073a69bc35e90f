// The real stationctl placing devices by their input: FIFOs stand in for the
// event nodes, and the test feeds each one what its device would send once
// stationctl has asked for it.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <thread>

#include "private_root.h"
#include "stationutils.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using StationctlIdentify = PrivateRootTest;

const std::string k_syn = event_record(EV_SYN, SYN_REPORT, 0);
const std::string k_key_press = event_record(EV_MSC, MSC_SCAN, 0x70004) +
                                event_record(EV_KEY, KEY_A, 1) + k_syn;
// What never counts: keys and buttons let go or held, and no motion.
const std::string k_let_go_and_held =
    event_record(EV_KEY, KEY_ENTER, 0) + event_record(EV_KEY, KEY_ENTER, 2) +
    event_record(EV_KEY, BTN_LEFT, 0) + event_record(EV_REL, REL_X, 0) + k_syn;
const std::string k_mouse_moved =
    event_record(EV_REL, REL_X, 3) + event_record(EV_REL, REL_Y, -1) + k_syn;
const std::string k_touch = event_record(EV_ABS, ABS_X, 812) +
                            event_record(EV_ABS, ABS_Y, 330) +
                            event_record(EV_KEY, BTN_TOUCH, 1) + k_syn;
const std::string k_lift = event_record(EV_KEY, BTN_TOUCH, 0) +
                           event_record(EV_ABS, ABS_X, 815) + k_syn;
std::string scan_burst() {
  std::string burst;
  for (const int key : {KEY_4, KEY_0, KEY_1, KEY_2, KEY_ENTER})
    burst +=
        event_record(EV_KEY, key, 1) + event_record(EV_KEY, key, 0) + k_syn;
  return burst;
}

// Writes into FIFOs once stationctl has them open for reading, and keeps
// them open until it goes, so that the reader sees no end of file.
class feeder {
 public:
  feeder() = default;
  feeder(const feeder&) = delete;
  feeder& operator=(const feeder&) = delete;
  ~feeder() {
    for (const int fd : fds_)
      ::close(fd);
  }
  // False when nobody opens the node within ten seconds.
  bool feed(const std::string& node, const std::string& bytes) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int fd = -1;
    while ((fd = ::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (errno != ENXIO || std::chrono::steady_clock::now() > give_up)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fds_.push_back(fd);
    return ::write(fd, bytes.data(), bytes.size()) ==
           static_cast<ssize_t>(bytes.size());
  }

 private:
  std::vector<int> fds_;
};

// True while a process has the FIFO open for reading.
bool is_read(const std::string& node) {
  const int fd = ::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0)
    ::close(fd);
  return fd >= 0;
}

// stationctl running, its standard output read line by line so that the
// test answers each question when it is asked.
class running_stationctl {
 public:
  explicit running_stationctl(const std::vector<std::string>& args) {
    int out_pipe[2];
    EXPECT_EQ(0, ::pipe2(out_pipe, O_CLOEXEC));
    std::vector<std::string> words{"stationctl"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_argv(words);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(k_err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out_pipe[1], 1);
      ::dup2(err, 2);
      ::execv(STATIONCTL_BIN, argv.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    out_ = out_pipe[0];
  }
  ~running_stationctl() {
    if (pid_ > 0)
      finish();
  }

  // The next line of standard output, waiting at most ten seconds for it.
  std::string next_line() {
    while (pending_.find('\n') == std::string::npos) {
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 10000) <= 0)
        return "(no line within 10 s)";
      char buffer[512];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0)
        return "(end of output)";
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = pending_.find('\n') + 1;
    std::string line = pending_.substr(0, end);
    all_out_ += line;
    pending_.erase(0, end);
    return line;
  }

  // Waits for the end; the output not yet taken line by line, the whole
  // standard error and the exit status.
  run_result finish() {
    run_result result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out_, buffer, sizeof buffer)) > 0)
      pending_.append(buffer, static_cast<std::size_t>(n));
    ::close(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    result.out = pending_;
    result.err = read_file(k_err_path).value_or("(no stderr)");
    return result;
  }

 private:
  static constexpr char k_err_path[] = "/var/run/stationctl.err";
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_, all_out_;
};

// The sample machine after a first run, a FIFO for every event node that
// /etc/usbinput names.
void stage_sample_nodes() {
  stage_sample_machine();
  ASSERT_EQ(1, run_stationinput({}).status);
  for (const int event : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11})
    ASSERT_EQ(0, ::mkfifo(("/dev/input/event" + std::to_string(event)).c_str(),
                          0600));
}

// The station and confirmation /etc/usbinput gives the device at a path.
std::string placed(const std::string& path) {
  station::device_table table;
  const int count = station::load_from_usbinput(table);
  for (int i = 0; i < count; ++i) {
    if (station::path_text(table[static_cast<std::size_t>(i)].path) == path) {
      const station::usbinput_entry& e = table[static_cast<std::size_t>(i)];
      return "station " + std::to_string(e.screen) +
             (e.configured == 1 ? " confirmed" : " provisional");
    }
  }
  return "not in /etc/usbinput";
}

struct fed_node {
  std::string node;
  std::string bytes;
};

// Each kind is placed by its own input: first a device of the kind (or of
// any kind) sends what must not count, then the device to be placed sends
// its input; nodes of other kinds are not even opened.
TEST_F(StationctlIdentify, IdentifyPlacesEachKindByItsOwnInput) {
  struct Case {
    std::vector<std::string> args;
    std::string prompt;
    std::vector<fed_node> first;  // input that must not count
    fed_node used;
    std::string heard, path, placed;
    std::vector<std::string> unread;  // nodes of kinds not asked for
  };
  const Case cases[] = {
      {{"identify", "2", "--kind", "mouse"},
       "Move the mouse or press one of its buttons of station 2 (waiting 20 "
       "s)\n",
       {{"/dev/input/event3", k_let_go_and_held}},
       {"/dev/input/event5", k_let_go_and_held + k_mouse_moved},
       "mouse used on /dev/input/event5\n",
       "usb-0000:00:1d.0-2.2/input0",
       "station 2 confirmed",
       {"/dev/input/event2", "/dev/input/event9"}},
      {{"identify", "1", "--kind", "touch"},
       "Touch the screen of station 1 (waiting 20 s)\n",
       {},
       {"/dev/input/event9", k_lift + k_touch},
       "screen touched on /dev/input/event9\n",
       "usb-0000:00:1d.1-1/input0",
       "station 1 confirmed",
       {"/dev/input/event3", "/dev/input/event6"}},
      {{"identify", "2", "--kind", "barcode"},
       "Scan any code with the barcode reader of station 2 (waiting 20 s)\n",
       {},
       {"/dev/input/event6", k_let_go_and_held + scan_burst()},
       "code scanned on /dev/input/event6\n",
       "usb-0000:00:1d.0-2.3/input0",
       "station 2 confirmed",
       {"/dev/input/event11", "/dev/input/event4"}},
      {{"identify", "1", "--kind", "magreader"},
       "Swipe any card through the card reader of station 1 (waiting 20 s)\n",
       {},
       {"/dev/input/event11", scan_burst()},
       "card swiped on /dev/input/event11\n",
       "usb-0000:00:1d.0-1.3/input0",
       "station 1 confirmed",
       {"/dev/input/event6"}},
      // Any kind: the touch screen decides, as a touch screen.
      {{"identify", "2", "--kind", "any"},
       "Use the device (press a key, move the mouse, touch the screen, scan a "
       "code or swipe a card) of station 2 (waiting 20 s)\n",
       {{"/dev/input/event2", k_let_go_and_held},
        {"/dev/input/event3", k_let_go_and_held},
        {"/dev/input/event9", k_lift}},
       {"/dev/input/event9", k_touch},
       "screen touched on /dev/input/event9\n",
       "usb-0000:00:1d.1-1/input0",
       "station 2 confirmed",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    lay_fresh_root();
    stage_sample_nodes();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--timeout", "20"});
    running_stationctl run(args);
    feeder input;
    EXPECT_EQ(c.prompt, run.next_line());
    for (const fed_node& f : c.first)
      EXPECT_TRUE(input.feed(f.node, f.bytes)) << f.node;
    for (const std::string& node : c.unread)
      EXPECT_FALSE(is_read(node)) << node;
    // Time for what must not count to be read first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(input.feed(c.used.node, c.used.bytes));
    EXPECT_EQ(c.heard, run.next_line());
    const run_result r = run.finish();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.placed, placed(c.path));
  }
}

// A device confirmed on another station is not listened to, whatever the
// kind asked for: someone typing at station 1 cannot give its keyboard to
// station 0. The prompt says so; an unconfirmed device is placed as before.
TEST_F(StationctlIdentify, IdentifyIgnoresDevicesConfirmedOnAnotherStation) {
  struct Case {
    std::string kind, prompt;
    std::string confirmed_path, confirmed_node;  // assigned to station 1
    fed_node used;
    std::string heard, path;
  };
  const std::string note =
      " (devices confirmed on another station are not listened to; use "
      "assign to move one)\n";
  const Case cases[] = {
      {"keyboard",
       "Press a key on the keyboard of station 0 (waiting 20 s)",
       "usb-0000:00:1d.0-1.1/input0",
       "/dev/input/event2",
       {"/dev/input/event4", k_key_press},
       "key pressed on /dev/input/event4\n",
       "usb-0000:00:1d.0-2.1/input0"},
      {"mouse",
       "Move the mouse or press one of its buttons of station 0 (waiting 20 "
       "s)",
       "usb-0000:00:1d.0-1.2/input0",
       "/dev/input/event3",
       {"/dev/input/event5", k_mouse_moved},
       "mouse used on /dev/input/event5\n",
       "usb-0000:00:1d.0-2.2/input0"},
      {"any",
       "Use the device (press a key, move the mouse, touch the screen, scan a "
       "code or swipe a card) of station 0 (waiting 20 s)",
       "usb-0000:00:1d.0-1.1/input0",
       "/dev/input/event2",
       {"/dev/input/event4", k_key_press},
       "key pressed on /dev/input/event4\n",
       "usb-0000:00:1d.0-2.1/input0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    lay_fresh_root();
    stage_sample_nodes();
    ASSERT_EQ(0, run_stationctl({"assign", c.confirmed_path, "1"}).status);
    running_stationctl run(
        {"identify", "0", "--kind", c.kind, "--timeout", "20"});
    EXPECT_EQ(c.prompt + note, run.next_line());
    // Time for every watched node to be opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(is_read(c.confirmed_node));
    feeder input;
    EXPECT_TRUE(input.feed(c.used.node, c.used.bytes));
    EXPECT_EQ(c.heard, run.next_line());
    const run_result r = run.finish();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("station 0 confirmed", placed(c.path));
    EXPECT_EQ("station 1 confirmed", placed(c.confirmed_path));
  }
}

// A touch screen that only lifts a finger is never placed; the wait ends
// when its time is up and says so.
TEST_F(StationctlIdentify, IdentifyTimesOutOnInputThatDoesNotCount) {
  stage_sample_nodes();
  const std::optional<std::string> before = read_file("/etc/usbinput");
  running_stationctl run(
      {"identify", "1", "--kind", "touch", "--timeout", "1"});
  EXPECT_EQ("Touch the screen of station 1 (waiting 1 s)\n", run.next_line());
  feeder input;
  EXPECT_TRUE(input.feed("/dev/input/event9", k_lift + k_lift));
  const run_result r = run.finish();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_TRUE(
      r.err.ends_with("stationctl: no screen was touched within 1 s; nothing "
                      "changed\n"))
      << r.err;
  EXPECT_EQ(before, read_file("/etc/usbinput"));
}

// Input that arrives for a device the tables no longer hold (stationinput
// rewrote them meanwhile) changes nothing.
TEST_F(StationctlIdentify, IdentifyReadsTheTablesAgainAfterTheInput) {
  stage_sample_nodes();
  running_stationctl run({"identify", "0", "--kind", "mouse"});
  EXPECT_EQ(
      "Move the mouse or press one of its buttons of station 0 (waiting 30 "
      "s)\n",
      run.next_line());
  // The mouse on hub 2 leaves while stationctl waits.
  std::string listing = read_test_data("three_stations.devices");
  const std::size_t mouse = listing.find("N: Name=\"Station Mouse 1\"");
  const std::size_t begin = listing.rfind("\n\n", mouse) + 2;
  listing.erase(begin, listing.find("\n\n", mouse) + 2 - begin);
  set_device_listing(listing);
  const std::optional<std::string> table = read_file("/etc/usbinput");
  feeder input;
  EXPECT_TRUE(input.feed("/dev/input/event5", k_mouse_moved));
  EXPECT_EQ("mouse used on /dev/input/event5\n", run.next_line());
  const run_result r = run.finish();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "stationctl: /proc/bus/input/devices no longer lists /dev/input/event5 "
      "at usb-0000:00:1d.0-2.2/input0; nothing changed\n",
      r.err);
  EXPECT_EQ(table, read_file("/etc/usbinput"));

  // A run drops it from /etc/usbinput while stationctl waits.
  running_stationctl again({"identify", "0", "--kind", "mouse"});
  again.next_line();
  ASSERT_EQ(1, run_stationinput({}).status);
  feeder more;
  EXPECT_TRUE(more.feed("/dev/input/event5", k_mouse_moved));
  again.next_line();
  const run_result r2 = again.finish();
  EXPECT_EQ(1, r2.status);
  EXPECT_EQ(
      "stationctl: /etc/usbinput no longer holds /dev/input/event5 at "
      "usb-0000:00:1d.0-2.2/input0; nothing changed\n",
      r2.err);
}

// --all asks for each kind the station lacks, in turn; the keyboard it has
// just bound skips the kinds the station does not have; a second run asks
// only for what is still lacking, and a kind nobody answers times out on
// its own.
TEST_F(StationctlIdentify, IdentifyAllPlacesAStationKindByKind) {
  stage_sample_nodes();
  const std::string skip =
      " (waiting 20 s; a key on its keyboard skips this)\n";
  running_stationctl run({"identify", "1", "--all", "--timeout", "20"});
  feeder input;
  EXPECT_EQ("Press a key on the keyboard of station 1 (waiting 20 s)\n",
            run.next_line());
  EXPECT_TRUE(input.feed("/dev/input/event4", k_key_press));
  EXPECT_EQ("key pressed on /dev/input/event4\n", run.next_line());
  EXPECT_EQ(
      "keyboard #3 usb-0000:00:1d.0-2.1/input0: station 2 -> 1, provisional "
      "-> confirmed\n",
      run.next_line());
  EXPECT_EQ(
      "keyboard #1 usb-0000:00:1d.0-1.1/input0: station 1 -> 2, "
      "provisional\n",
      run.next_line());
  EXPECT_EQ("hub usb-0000:00:1d.0-2. (level 1) now serves station 1\n",
            run.next_line());
  EXPECT_EQ(k_no_server, run.next_line());
  EXPECT_EQ("Move the mouse or press one of its buttons of station 1" + skip,
            run.next_line());
  EXPECT_TRUE(input.feed("/dev/input/event5", k_mouse_moved));
  EXPECT_EQ("mouse used on /dev/input/event5\n", run.next_line());
  EXPECT_EQ(
      "mouse #4 usb-0000:00:1d.0-2.2/input0: station 1, provisional -> "
      "confirmed\n",
      run.next_line());
  // Confirmed where it was: no link moved, and the server is not told.
  EXPECT_EQ("Touch the screen of station 1" + skip, run.next_line());
  EXPECT_TRUE(input.feed("/dev/input/event4", k_key_press));
  EXPECT_EQ("Skipped: station 1 has no touch screen\n", run.next_line());
  EXPECT_EQ("Scan any code with the barcode reader of station 1" + skip,
            run.next_line());
  EXPECT_TRUE(input.feed("/dev/input/event6", scan_burst()));
  EXPECT_EQ("code scanned on /dev/input/event6\n", run.next_line());
  EXPECT_EQ(
      "barcode #5 usb-0000:00:1d.0-2.3/input0: station 0 -> 1, provisional "
      "-> confirmed\n",
      run.next_line());
  EXPECT_EQ(k_no_server, run.next_line());
  EXPECT_EQ("Swipe any card through the card reader of station 1" + skip,
            run.next_line());
  EXPECT_TRUE(input.feed("/dev/input/event4", k_key_press));
  EXPECT_EQ("Skipped: station 1 has no card reader\n", run.next_line());
  const run_result r = run.finish();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      "\n"
      "STATION  KIND       #  STATE      NODE               USB PATH          "
      "           LINK\n"
      "1        keyboard   3  confirmed  /dev/input/event4  "
      "usb-0000:00:1d.0-2.1/input0  ok\n"
      "1        mouse      4  confirmed  /dev/input/mouse1  "
      "usb-0000:00:1d.0-2.2/input0  ok\n"
      "1        touch      -  -          -                  -                 "
      "           placeholder\n"
      "1        barcode    5  confirmed  /dev/input/event6  "
      "usb-0000:00:1d.0-2.3/input0  ok\n"
      "1        magreader  -  -          -                  -                 "
      "           placeholder\n",
      r.out);
  EXPECT_EQ("03:01 04:01 03:01", read_file("/etc/X11/Xinput/configstat"));

  running_stationctl second({"identify", "1", "--all", "--timeout", "1"});
  EXPECT_EQ(
      "Touch the screen of station 1 (waiting 1 s; a key on its "
      "keyboard skips this)\n",
      second.next_line());
  EXPECT_EQ(
      "Swipe any card through the card reader of station 1 (waiting 1 "
      "s; a key on its keyboard skips this)\n",
      second.next_line());
  const run_result r2 = second.finish();
  EXPECT_EQ(1, r2.status);
  EXPECT_EQ(
      "stationctl: no screen was touched within 1 s; touch screen skipped\n"
      "stationctl: no card was swiped within 1 s; card reader skipped\n",
      r2.err);
  EXPECT_TRUE(r2.out.starts_with("\nSTATION  KIND")) << r2.out;
}

}  // namespace
}  // namespace station::testing
