// What decides the stations is root's alone: an ordinary local user can
// neither hold the writers' lock nor rewrite a table, the memory or a log,
// whatever umask the programs were started under, and a link planted at the
// memory file leads nowhere. The hostile side runs as nobody (65534), in a
// child that drops root inside the private root.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "private_root.h"
#include "stationutils.h"
#include "system_test_support.h"

namespace station::testing {
namespace {

using LocalUser = PrivateRootTest;

constexpr uid_t k_nobody = 65534;
constexpr char k_kbd1[] = "usb-0000:00:1d.0-1.1/input0";
constexpr char k_kbd2[] = "usb-0000:00:1d.0-2.1/input0";
constexpr char k_memory_header[] =
    "# Confirmed input devices absent for now: kind, station, USB path.\n";

mode_t mode_of(const char* path) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(path, &st)) << path;
  return st.st_mode & 07777;
}

// What nobody gets trying to open `path` with `flags` and, when that works,
// to lock it: 0 when both worked, else the errno of the first that failed.
// -1 when the child could not become nobody (the test then fails).
int errno_as_nobody(const char* path, int flags) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(k_nobody, k_nobody,
                                                    k_nobody) != 0 ||
        ::setresuid(k_nobody, k_nobody, k_nobody) != 0)
      ::_exit(255);
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      ::_exit(errno);
    ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Two keyboards, the first confirmed on station 0; the memory holds a line
// past the station count, so that the run rewrites it, and one it keeps.
void stage_machine_with_memory() {
  write_file("/etc/X11/stations", "2\n");
  set_device_listing(device_block(k_kbd1, "sysrq kbd leds event2") +
                     device_block(k_kbd2, "sysrq kbd leds event3"));
  write_file("/etc/usbinput",
             std::string("D100(kbd): Bus=03 Dev#=002 Srn#=00 Prot=01 "
                         "Mouse=00 Lev=02 Path=") +
                 k_kbd1 + "\n");
  write_file(k_remembered_path, std::string(k_memory_header) +
                                    "kbd 7 usb-0000:00:1d.0-9/input0\n"
                                    "kbd 1 usb-0000:00:1d.0-8/input0\n");
}

// Restores the test's umask when a case ends.
class umask_guard {
 public:
  explicit umask_guard(mode_t mask) : old_(::umask(mask)) {}
  ~umask_guard() { ::umask(old_); }
  umask_guard(const umask_guard&) = delete;
  umask_guard& operator=(const umask_guard&) = delete;

 private:
  mode_t old_;
};

// A fresh machine, and one whose state an earlier version left open to
// everyone (the directory 0755, the lock and the memory 0644); each run
// under the loosest and a strict umask.
TEST_F(LocalUser, CannotTouchWhatDecidesTheStations) {
  const struct {
    const char* name;
    bool earlier_version;
    mode_t umask;
  } cases[] = {{"fresh, umask 000", false, 0},
               {"fresh, umask 077", false, 077},
               {"earlier version, umask 000", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_fresh_root();
    stage_machine_with_memory();
    if (c.earlier_version) {
      write_file(k_lock_path, "");
      ASSERT_EQ(0, ::chmod(k_lock_path, 0644));
    } else {
      ::unlink(k_remembered_path);
      ASSERT_EQ(0, ::rmdir(k_state_dir));
    }
    ::unlink("/etc/X11/Xinput/configstat");
    ::unlink("/etc/usbinput");  // a first run: the table, status and log made
    {
      const umask_guard mask(c.umask);
      ASSERT_EQ(1, run_stationinput({}).status);
      write_file(k_remembered_path, std::string(k_memory_header) +
                                        "kbd 7 usb-0000:00:1d.0-9/input0\n"
                                        "kbd 1 usb-0000:00:1d.0-8/input0\n");
      ::chmod(k_remembered_path, 0644);
      ASSERT_EQ(1, run_stationinput({}).status);  // rewrites the memory
    }
    if (!c.earlier_version) {
      EXPECT_EQ(0700u, mode_of(k_state_dir));
    }
    EXPECT_EQ(0600u, mode_of(k_lock_path));
    EXPECT_EQ(0600u, mode_of(k_remembered_path));
    EXPECT_EQ(0644u, mode_of("/etc/usbinput"));
    EXPECT_EQ(0644u, mode_of("/etc/X11/Xinput/configstat"));

    const struct {
      const char* path;
      int flags;
    } probes[] = {{k_lock_path, O_RDONLY},
                  {k_remembered_path, O_RDONLY},
                  {"/etc/usbinput", O_WRONLY},
                  {"/etc/X11/Xinput/configstat", O_WRONLY},
                  {"/var/log/usbinput.log", O_WRONLY}};
    for (const auto& probe : probes) {
      if (probe.path == std::string("/var/log/usbinput.log")) {
        if (!exists(probe.path))
          continue;
        EXPECT_EQ(0644u, mode_of(probe.path));
      }
      EXPECT_EQ(EACCES, errno_as_nobody(probe.path, probe.flags))
          << probe.path;
    }
  }
}

// A writer that cannot take the lock names who holds it, as the kernel
// tells it, and changes nothing.
TEST_F(LocalUser, ALockHeldTooLongNamesItsHolder) {
  stage_machine_with_memory();
  ASSERT_EQ(1, run_stationinput({}).status);
  const std::string table = *read_file("/etc/usbinput");
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::prctl(PR_SET_NAME, "lock\x1bholder");
    const int fd = ::open(k_lock_path, O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
      ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(1, ::read(ready[0], &byte, 1));
  ::close(ready[0]);

  // Both wait the writers' ten seconds side by side.
  auto run = std::async(std::launch::async, [] {
    return run_stationinput({"-r"});
  });
  const run_result assign = run_stationctl({"assign", k_kbd2, "1"});
  const run_result r = run.get();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  const std::string who =
      "process " + std::to_string(holder) + " (lock\\x1bholder)";
  EXPECT_EQ(75, r.status);
  EXPECT_EQ("stationinput: " + who +
                " holds /var/lib/stationinput/lock; nothing changed\n",
            r.err);
  EXPECT_EQ(1, assign.status);
  EXPECT_EQ("stationctl: " + who +
                " holds /var/lib/stationinput/lock; nothing changed\n",
            assign.err);
  EXPECT_EQ(table, read_file("/etc/usbinput"));
}

// A writer run by another user than root is told that only root can change
// the stations, and changes nothing.
TEST_F(LocalUser, AWriterRunByAnotherUserIsToldItNeedsRoot) {
  stage_machine_with_memory();
  ASSERT_EQ(1, run_stationinput({}).status);
  const std::string table = *read_file("/etc/usbinput");
  const std::string input = copy_for_nobody(STATIONINPUT_BIN, "stationinput");
  const std::string ctl = copy_for_nobody(STATIONCTL_BIN, "stationctl");
  const std::string reason =
      "only root can change the stations (cannot lock "
      "/var/lib/stationinput/lock: Permission denied); nothing changed\n";

  const run_result run = run_as_nobody(input, {"-r"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("stationinput: " + reason, run.err);
  const run_result assign = run_as_nobody(ctl, {"assign", k_kbd2, "1"});
  EXPECT_EQ(1, assign.status);
  EXPECT_EQ("stationctl: " + reason, assign.err);
  EXPECT_EQ(table, read_file("/etc/usbinput"));
  const run_result seats = run_as_nobody(ctl, {"seats", "on"});
  EXPECT_EQ(1, seats.status);
  EXPECT_EQ("stationctl: " + reason, seats.err);
  EXPECT_EQ("", seats.out);
  EXPECT_FALSE(exists(k_seats_dir));
  // identify is told so before it asks anybody for a key press.
  const run_result identify = run_as_nobody(ctl, {"identify", "1"});
  EXPECT_EQ(1, identify.status);
  EXPECT_EQ("stationctl: " + reason, identify.err);
  EXPECT_EQ("", identify.out);
}

// A command that only reads, run by another user than root, shows what it
// can and says once, in place of an error, that the absent devices root
// remembers are not shown; its status is what it would be otherwise.
TEST_F(LocalUser, AReaderRunByAnotherUserIsToldWhatOnlyRootSees) {
  stage_machine_with_memory();
  ASSERT_EQ(1, run_stationinput({}).status);
  const std::string ctl = copy_for_nobody(STATIONCTL_BIN, "stationctl");
  const std::string note =
      "stationctl: absent devices are not shown without root "
      "(/var/lib/stationinput is root's alone)\n";
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"status"}}, {{"status", "0"}}, {{"check"}}, {{"--json", "status"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const run_result as_root = run_stationctl(c.args);
    const run_result r = run_as_nobody(ctl, c.args);
    EXPECT_EQ(as_root.status, r.status);
    EXPECT_EQ(note, r.err);
    EXPECT_NE("", r.out);
  }
}

// A link at the memory file is neither read through nor written through:
// the file it leads to stays as it was and steers nothing.
TEST_F(LocalUser, ALinkAtTheMemoryFileLeadsNowhere) {
  stage_machine_with_memory();
  const std::string steering = std::string(k_memory_header) + "kbd 1 " +
                               k_kbd2 + "\nkbd 7 usb-0000:00:1d.0-9/input0\n";
  write_file("/etc/victim", steering);
  ::unlink(k_remembered_path);
  ASSERT_EQ(0, ::symlink("/etc/victim", k_remembered_path));

  const run_result r = run_stationinput({});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("Error: Unable to read /var/lib/stationinput/"
                       "remembered: "))
      << r.err;
  EXPECT_EQ(steering, read_file("/etc/victim"));
  // The returning keyboard is placed, not confirmed ("D1" would be).
  const std::string table = *read_file("/etc/usbinput");
  const std::size_t at = table.find(std::string("Path=") + k_kbd2);
  ASSERT_NE(std::string::npos, at) << table;
  const std::size_t line = table.rfind('\n', at);
  EXPECT_EQ("D0", table.substr(line == std::string::npos ? 0 : line + 1, 2))
      << table;
}

}  // namespace
}  // namespace station::testing
