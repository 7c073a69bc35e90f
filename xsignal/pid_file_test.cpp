/*
 * Table tests of the pid file rules: how the pid text is parsed, which owners and modes are
 * trusted, where field 22 sits in a /proc stat line, and where the one-second slack draws the line
 * after the pid file's write.
 */
#include "pid_file.h"

#include <gtest/gtest.h>

#include <string>

namespace xsignal {
namespace {

TEST(PidText, ReadsASignedDecimalAfterBlanks) {
  struct Case {
    std::string text;
    std::optional<pid_t> pid;
  };
  // Parsing stops at the first non-digit, so "7 31" and an embedded NUL both give 7. "- 731" fails
  // because a digit must follow the sign at once, and twenty digits fail as soon as the value
  // passes the pid_t maximum.
  const Case cases[] = {
      {"731\n", 731},
      {"731", 731},
      {" \t731", 731},
      {"\n\v\f\r731\n", 731},
      {"+731\n", 731},
      {"731ab\n", 731},
      {"7 31", 7},
      {"00000731\n", 731},
      {std::string("7\0"
                   "31",
                   4),
       7},
      {"2147483647", 2147483647},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"x731", std::nullopt},
      {"0\n", std::nullopt},
      {"-0", std::nullopt},
      {"-731\n", std::nullopt},
      {"+", std::nullopt},
      {"- 731", std::nullopt},
      {"+-731", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.pid, parse_pid_text(c.text));
  }
}

TEST(PidFileTrust, TrustsOnlyFilesNoStrangerCouldHaveWritten) {
  constexpr uid_t k_caller = 1000;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    bool trusted;
  };
  // Owner and group are judged apart: a caller-owned file writable by group 0 is trusted, a
  // root-owned one writable by group 1000 is not, and only the group and other write bits count.
  const Case cases[] = {
      {"root's, 0644", S_IFREG | 0644, 0, 0, true},
      {"root's, read-only", S_IFREG | 0400, 0, 0, true},
      {"the caller's, 0644", S_IFREG | 0644, k_caller, 1000, true},
      {"another user's", S_IFREG | 0644, 1001, 0, false},
      {"writable by others", S_IFREG | 0646, 0, 0, false},
      {"writable by all", S_IFREG | 0666, 0, 0, false},
      {"group-writable, root's group", S_IFREG | 0664, 0, 0, true},
      {"group-writable, caller's own", S_IFREG | 0664, k_caller, 0, true},
      {"group-writable, other group", S_IFREG | 0664, 0, 1000, false},
      {"group-readable, other group", S_IFREG | 0644, 0, 1000, true},
      {"setuid bits do not matter", S_IFREG | 04755, 0, 0, true},
      {"directory", S_IFDIR | 0755, 0, 0, false},
      {"fifo", S_IFIFO | 0644, 0, 0, false},
      {"symbolic link", S_IFLNK | 0777, 0, 0, false},
      {"character device", S_IFCHR | 0644, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.uid;
    st.st_gid = c.gid;
    EXPECT_EQ(c.trusted, pid_file_trusted(st, k_caller));
  }
}

TEST(ProcessStart, ReadsField22AfterTheProgramName) {
  const std::string fields_3_to_21 =
      " S 1 731 731 0 -1 4194560 1181 0 0 0 12 3 0 0 20 0 1 0 ";
  struct Case {
    std::string text;
    std::optional<std::uint64_t> ticks;
  };
  // The last ")" ends the name, so "(a) b (c))" still yields 77. UINT64_MAX is refused once the
  // value passes max/10 - 9, and "9x" fails because the field must end at a blank or newline.
  const Case cases[] = {
      {"731 (Xorg)" + fields_3_to_21 + "5120 123456 789\n", 5120},
      {"731 (a) b (c))" + fields_3_to_21 + "77 0\n", 77},
      {"731 (x\n)" + fields_3_to_21 + "18446744073709551615 0", std::nullopt},
      {"731 (x)" + fields_3_to_21 + "9x 0\n", std::nullopt},
      {"731 (x)" + fields_3_to_21, std::nullopt},
      {"731 (x) S 1 2", std::nullopt},
      {"731 x S 1 2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.ticks, parse_start_ticks(c.text));
  }
}

TEST(ProcessStart, OnlyAStartWellAfterThePidFileMeansATakenOverPid) {
  const timespec boot{1000, 500000000};
  // 100 ticks a second: 1234 ticks after boot is 1012.84 s.
  struct Case {
    timespec written;
    bool after;
  };
  // The start is 1012.84 s, and it counts as later only above written plus one second: 1011.84
  // exactly gives false, one nanosecond earlier gives true.
  const Case cases[] = {
      {{1013, 0}, false},          // written after the start
      {{1012, 0}, false},          // within the stamp's slack
      {{1011, 840000000}, false},  // exactly one second before
      {{1011, 839999999}, true},  {{900, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.written.tv_sec) + "." +
                 std::to_string(c.written.tv_nsec));
    EXPECT_EQ(c.after, started_after(1234, 100, boot, c.written));
  }
  // Zero ticks a second cannot place the start, so it counts as later.
  EXPECT_TRUE(started_after(1234, 0, boot, {2000, 0}));
  // The __int128 sum holds even UINT64_MAX ticks, which land far past 2000 s.
  EXPECT_TRUE(started_after(UINT64_MAX, 100, boot, {2000, 0}));
}

}  // namespace
}  // namespace xsignal
