#include <regex>
#include <string>

#include "gtest/gtest.h"
#include "private_root.h"
#include "stationutils.h"

namespace station {
namespace {

using testing::PrivateRootTest;
using testing::read_file;

std::tm make_tm(int mon, int mday, int hour, int min, int sec) {
  std::tm t{};
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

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

// One stamped line: month, day, time, then the given tag and message.
std::string stamped(const std::string& tag_and_message) {
  return "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
         "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " +
         tag_and_message + "\n";
}

using Bomb = PrivateRootTest;

TEST_F(Bomb, CreatesTheLogThenAppendsInCallOrder) {
  bomb("libvesk-utils", "/var/log/korvane-start.log", "first");
  const std::optional<std::string> one =
      read_file("/var/log/korvane-start.log");
  ASSERT_TRUE(one);
  EXPECT_TRUE(
      std::regex_match(*one, std::regex(stamped("libvesk-utils: first"))))
      << *one;

  bomb("killProcessByDpy", "/var/log/korvane-start.log", "");
  const std::optional<std::string> two =
      read_file("/var/log/korvane-start.log");
  ASSERT_TRUE(two);
  EXPECT_TRUE(
      std::regex_match(*two, std::regex(stamped("libvesk-utils: first") +
                                        stamped("killProcessByDpy: "))))
      << *two;
}

TEST_F(Bomb, UnopenableLogGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  bomb("libvesk-utils", "/var/log/missing/dir.log",
       "Unable to open /etc/usbhub");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(stamped("libvesk-utils: Unable to open /etc/usbhub"))))
      << err;
  EXPECT_FALSE(testing::exists("/var/log/missing"));
}

}  // namespace
}  // namespace station
