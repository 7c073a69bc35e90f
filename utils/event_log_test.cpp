/*
 * Tests format_log_stamp and format_log_line on fixed values, and bomb against a private root. For
 * bomb, the log must be created and then appended in call order, and a log that cannot be opened
 * must send the line to standard error. mask_log_stamps replaces the real time stamps, so whole
 * lines compare exactly.
 */
#include <string>

#include "gtest/gtest.h"
#include "log_stamp.h"
#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::PrivateRootTest;
using testing::read_file;

// Zero-filling leaves year and weekday at 0, which the stamp does not use.
std::tm make_tm(int mon, int mday, int hour, int min, int sec) {
  std::tm t{};
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

// Month names come from the fixed POSIX list, and day and time fields are padded to two digits. A
// second of 60 passes through unchanged.
TEST(LogStamp, PosixMonthNamesAndTwoDigitFields) {
  const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int mon = 0; mon < 12; ++mon) {
    SCOPED_TRACE(mon);
    EXPECT_EQ(std::string(months[mon]) + " 01 00:00:00",
              format_log_stamp(make_tm(mon, 1, 0, 0, 0)));
  }
  EXPECT_EQ("Dec 14 08:16:03", format_log_stamp(make_tm(11, 14, 8, 16, 3)));
  EXPECT_EQ("Feb 29 23:59:60", format_log_stamp(make_tm(1, 29, 23, 59, 60)));
}

TEST(LogStamp, OddFieldsStayBounded) {
  EXPECT_EQ("??? 05 01:02:03", format_log_stamp(make_tm(12, 5, 1, 2, 3)));
  EXPECT_EQ("??? 05 01:02:03", format_log_stamp(make_tm(-1, 5, 1, 2, 3)));
  EXPECT_EQ("Jan -2147483648 2147483647:00:00",
            format_log_stamp(make_tm(0, INT_MIN, INT_MAX, 0, 0)));
}

TEST(LogLine, JoinsStampTagAndMessage) {
  EXPECT_EQ("Dec 14 08:16:03 libvesk-utils: Unable to open /etc/usbinput\n",
            format_log_line("Dec 14 08:16:03", "libvesk-utils",
                            "Unable to open /etc/usbinput"));
  EXPECT_EQ("Dec 14 08:16:03 killProcessByDpy: \n",
            format_log_line("Dec 14 08:16:03", "killProcessByDpy", ""));
  EXPECT_EQ("Dec 14 08:16:03 t: two\nlines\n",
            format_log_line("Dec 14 08:16:03", "t", "two\nlines"));
}

using Bomb = PrivateRootTest;

// The second call appends after the first line instead of replacing it.
TEST_F(Bomb, CreatesTheLogThenAppendsInCallOrder) {
  bomb("libvesk-utils", "/var/log/korvane-start.log", "first");
  const std::optional<std::string> one =
      read_file("/var/log/korvane-start.log");
  ASSERT_TRUE(one);
  EXPECT_EQ("<stamp> libvesk-utils: first\n", testing::mask_log_stamps(*one));

  bomb("killProcessByDpy", "/var/log/korvane-start.log", "");
  const std::optional<std::string> two =
      read_file("/var/log/korvane-start.log");
  ASSERT_TRUE(two);
  EXPECT_EQ("<stamp> libvesk-utils: first\n<stamp> killProcessByDpy: \n",
            testing::mask_log_stamps(*two));
}

// /var/log/missing does not exist, so the open fails and the line goes to standard error. The last
// check shows the failed open does not create the directory.
TEST_F(Bomb, UnopenableLogGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  bomb("libvesk-utils", "/var/log/missing/dir.log",
       "Unable to open /etc/usbhub");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("<stamp> libvesk-utils: Unable to open /etc/usbhub\n",
            testing::mask_log_stamps(err));
  EXPECT_FALSE(testing::exists("/var/log/missing"));
}

}  // namespace
}  // namespace station
