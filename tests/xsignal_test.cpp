// xsignal run for real against a process of ours that records whether
// SIGUSR2 reached it, with the pid file in the private root.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "private_root.h"

namespace station::testing {
namespace {

constexpr char k_pid_path[] = "/var/run/x.pid";

// A child that holds SIGUSR2 blocked and, when asked, reports whether one is
// pending. It leads a process group of its own, so a signal sent to the
// group its pid names reaches it as well. A signal sent by kill() is
// pending in its target before kill() returns, so once xsignal has ended
// the answer is final: nothing here waits for time to pass.
class signal_target {
 public:
  signal_target() {
    int ask[2], answer[2];
    if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0)
      ADD_FAILURE() << "cannot make pipes";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      char byte = 0;
      if (::read(ask[0], &byte, 1) != 1)
        ::_exit(2);
      sigset_t pending;
      ::sigpending(&pending);
      byte = sigismember(&pending, SIGUSR2) ? 'y' : 'n';
      ::_exit(::write(answer[1], &byte, 1) == 1 ? 0 : 3);
    }
    ::setpgid(pid_, pid_);
    ::close(ask[0]);
    ::close(answer[1]);
    ask_ = ask[1];
    answer_ = answer[0];
  }
  ~signal_target() {
    ::close(ask_);
    ::close(answer_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  signal_target(const signal_target&) = delete;
  signal_target& operator=(const signal_target&) = delete;

  pid_t pid() const { return pid_; }

  // True when SIGUSR2 reached the child; ends the child.
  bool received() {
    char byte = '?';
    if (::write(ask_, "?", 1) != 1 || ::read(answer_, &byte, 1) != 1)
      ADD_FAILURE() << "the signal target did not answer";
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return byte == 'y';
  }

 private:
  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
};

// Blocks SIGUSR2 in the test process while it lives: children start with it
// blocked, and a stray signal to our own process group stays pending here,
// where `stray()` finds and clears it.
class usr2_blocked {
 public:
  usr2_blocked() {
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &usr2, &old_);
  }
  ~usr2_blocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  usr2_blocked(const usr2_blocked&) = delete;
  usr2_blocked& operator=(const usr2_blocked&) = delete;

  static bool stray() {
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    const timespec now{};
    return ::sigtimedwait(&usr2, nullptr, &now) == SIGUSR2;
  }

 private:
  sigset_t old_;
};

// Lays the pid file as a setup step describes it, runs xsignal and tells
// whether the target received SIGUSR2. xsignal must always end with status 1
// and print nothing, and no signal may reach the test's own group.
bool run_xsignal(const std::function<void(pid_t)>& lay_pid_file) {
  std::filesystem::remove_all(k_pid_path);
  usr2_blocked blocked;
  signal_target target;
  lay_pid_file(target.pid());
  const run_result r = run_program(XSIGNAL_BIN, {});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_FALSE(usr2_blocked::stray()) << "SIGUSR2 reached the test itself";
  return target.received();
}

void lay_owned(const std::string& text, mode_t mode, uid_t uid, gid_t gid) {
  write_file(k_pid_path, text);
  ASSERT_EQ(0, ::chown(k_pid_path, uid, gid));
  ASSERT_EQ(0, ::chmod(k_pid_path, mode));
}

std::string padded(pid_t pid, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*d", width, static_cast<int>(pid));
  return text;
}

using XsignalTest = PrivateRootTest;

TEST_F(XsignalTest, SignalsTheProcessTheTextNames) {
  struct Case {
    const char* name;
    std::function<std::string(pid_t)> text;
    bool signalled;
  };
  const auto pid_text = [](pid_t pid) { return std::to_string(pid); };
  const Case cases[] = {
      {"pid and newline", [&](pid_t p) { return pid_text(p) + "\n"; }, true},
      {"pid alone", pid_text, true},
      {"blanks before", [&](pid_t p) { return " \t" + pid_text(p); }, true},
      {"letters after", [&](pid_t p) { return pid_text(p) + "x\n"; }, true},
      {"9 characters", [](pid_t p) { return padded(p, 8) + "\n"; }, true},
      {"10 characters", [](pid_t p) { return padded(p, 9) + "\n"; }, false},
      {"empty", [](pid_t) { return std::string(); }, false},
      {"letters first", [&](pid_t p) { return "x" + pid_text(p); }, false},
      {"zero", [](pid_t) { return std::string("0\n"); }, false},
      {"negative", [&](pid_t p) { return "-" + pid_text(p) + "\n"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool signalled = run_xsignal([&](pid_t pid) {
      const std::string text = c.text(pid);
      ASSERT_LE(text.size(), 10u);
      lay_owned(text, 0644, 0, 0);
    });
    EXPECT_EQ(c.signalled, signalled);
  }
}

TEST_F(XsignalTest, WithoutAPidFileSendsNothing) {
  EXPECT_FALSE(run_xsignal([](pid_t) {}));
}

TEST_F(XsignalTest, TrustsOnlyAPidFileNoStrangerCouldHaveWritten) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> lay;
    bool signalled;
  };
  const Case cases[] = {
      {"root's, 0644", [](const std::string& t) { lay_owned(t, 0644, 0, 0); },
       true},
      {"writable by all",
       [](const std::string& t) { lay_owned(t, 0666, 0, 0); }, false},
      {"group-writable, other group",
       [](const std::string& t) { lay_owned(t, 0664, 0, 100); }, false},
      {"group-writable, root's group",
       [](const std::string& t) { lay_owned(t, 0664, 0, 0); }, true},
      {"another user's",
       [](const std::string& t) { lay_owned(t, 0644, 12345, 0); }, false},
      {"a directory",
       [](const std::string&) { ASSERT_EQ(0, ::mkdir(k_pid_path, 0755)); },
       false},
      {"a fifo",
       [](const std::string&) { ASSERT_EQ(0, ::mkfifo(k_pid_path, 0644)); },
       false},
      {"a link to root's 0644 file",
       [](const std::string& t) {
         const std::string real = "/var/run/x.pid.real";
         write_file(real, t);
         ASSERT_EQ(0, ::chmod(real.c_str(), 0644));
         ASSERT_EQ(0, ::symlink(real.c_str(), k_pid_path));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool signalled =
        run_xsignal([&](pid_t pid) { c.lay(std::to_string(pid) + "\n"); });
    EXPECT_EQ(c.signalled, signalled);
    std::filesystem::remove("/var/run/x.pid.real");
  }
}

// A pid file last written a minute before its process started: the pid has
// been taken over by a later program, which must not get the signal (its
// default action would end it). Written after the start, it is trusted.
TEST_F(XsignalTest, SparesAProcessThatStartedAfterThePidFileWasWritten) {
  const auto lay_written = [](int seconds_before_now) {
    return [seconds_before_now](pid_t pid) {
      lay_owned(std::to_string(pid) + "\n", 0644, 0, 0);
      timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr), 0}};
      times[1].tv_sec -= seconds_before_now;
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, k_pid_path, times, 0));
    };
  };
  EXPECT_FALSE(run_xsignal(lay_written(60)));
  EXPECT_FALSE(run_xsignal(lay_written(3)));
  EXPECT_TRUE(run_xsignal(lay_written(-60)));
}

TEST_F(XsignalTest, EndsAtOnceWhateverNodeThePidFileIs) {
  const auto writer_held_fifo = [](pid_t) {
    ASSERT_EQ(0, ::mkfifo(k_pid_path, 0644));
  };
  // A FIFO with a writer that never writes: reading it would wait forever.
  const run_result held = [&] {
    usr2_blocked blocked;
    writer_held_fifo(0);
    const int writer = ::open(k_pid_path, O_RDWR | O_CLOEXEC);
    const run_result r = run_program_within(10, XSIGNAL_BIN, {});
    ::close(writer);
    return r;
  }();
  EXPECT_FALSE(held.timed_out);
  EXPECT_EQ(1, held.status);
  std::filesystem::remove(k_pid_path);
  EXPECT_FALSE(run_xsignal(
      [](pid_t) { ASSERT_EQ(0, ::symlink("/dev/zero", k_pid_path)); }));
}

// Pid 1 of a pid namespace of our own is a process of ours: a pid file
// naming 1 must not reach it. It catches SIGUSR2 (init ignores a signal it
// has no handler for) and tells by its status whether one came.
TEST_F(XsignalTest, NeverSignalsInit) {
  lay_owned("1\n", 0644, 0, 0);
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID) != 0)
      ::_exit(10);
    const pid_t init = ::fork();
    if (init < 0)
      ::_exit(11);
    if (init == 0) {
      static volatile sig_atomic_t got = 0;
      struct sigaction on_usr2 {};
      on_usr2.sa_handler = [](int) { got = 1; };
      ::sigaction(SIGUSR2, &on_usr2, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      const pid_t xsignal = ::fork();
      if (xsignal == 0) {
        ::execl(XSIGNAL_BIN, "xsignal", static_cast<char*>(nullptr));
        ::_exit(12);
      }
      int status = 0;
      while (::waitpid(xsignal, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
        ::_exit(13);
      ::_exit(got ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 14);
  }
  int status = 0;
  ASSERT_EQ(outer, ::waitpid(outer, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status))
      << "1: init received SIGUSR2; 10 and up: the namespace failed";
}

}  // namespace
}  // namespace station::testing
