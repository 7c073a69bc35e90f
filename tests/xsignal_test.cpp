// xsignal run for real against a process of ours that records whether
// SIGUSR2 reached it, with the pid file in the private root.
#include <fcntl.h>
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

}  // namespace
}  // namespace station::testing
