// A stand-in for the display server, for the tests that run xsignal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "private_root.h"

namespace station::testing {

// The display server as xsignal meets it: a child whose pid is written to
// /var/run/x.pid after it started. It writes 'S' to a pipe for every
// SIGUSR2 it takes and 'R' when asked (SIGWINCH) to report. A pending
// SIGUSR2 is taken before a SIGWINCH sent later (lower numbers first), so a
// report counts every signal xsignal sent before it.
class server_stand_in {
 public:
  server_stand_in() {
    int report[2];
    EXPECT_EQ(0, ::pipe2(report, O_CLOEXEC));
    sigset_t wanted, old;
    sigemptyset(&wanted);
    for (const int sig : {SIGUSR2, SIGWINCH, SIGTERM})
      sigaddset(&wanted, sig);
    ::sigprocmask(SIG_BLOCK, &wanted, &old);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      for (;;) {
        const int sig = ::sigwaitinfo(&wanted, nullptr);
        const char byte = sig == SIGUSR2 ? 'S' : sig == SIGWINCH ? 'R' : 'E';
        if (byte == 'E' || ::write(report[1], &byte, 1) != 1)
          ::_exit(0);
      }
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    report_ = report[0];
    write_file("/var/run/x.pid", std::to_string(pid_) + "\n");
    std::filesystem::permissions("/var/run/x.pid",
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                        std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
  ~server_stand_in() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(report_);
  }
  server_stand_in(const server_stand_in&) = delete;
  server_stand_in& operator=(const server_stand_in&) = delete;

  // The signals taken since the last report.
  int signals() {
    ::kill(pid_, SIGWINCH);
    int count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      pollfd fd{report_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || ::poll(&fd, 1, 100) < 0) {
        ADD_FAILURE() << "the stand-in server did not report";
        return -1;
      }
      char byte = 0;
      if ((fd.revents & POLLIN) == 0 || ::read(report_, &byte, 1) != 1)
        continue;
      if (byte == 'R')
        return count;
      ++count;
    }
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

}  // namespace station::testing
