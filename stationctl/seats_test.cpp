/*
 * Checks parse_login_seat against seat texts written the way the login manager writes them. Each
 * case pairs a text with the login_seat it should yield, and one loop checks them all.
 */
#include "seats.h"

#include <gtest/gtest.h>

namespace station::ctl {
namespace {

TEST(LoginSeat, ReadsCanGraphicalAsTheLoginManagerWritesIt) {
  struct Case {
    const char* text;
    login_seat seat;
  };
  // Values 1, yes and true read as graphical, and 0, no and off as no graphics. An empty or other
  // value, a key after a blank, or no CAN_GRAPHICAL line at all gives unknown.
  const Case cases[] = {
      {"# This is private data. Do not parse.\nIS_SEAT0=1\n"
       "CAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\nACTIVE=c1\n",
       login_seat::graphical},
      {"IS_SEAT0=0\nCAN_GRAPHICAL=0\n", login_seat::no_graphics},
      {"CAN_GRAPHICAL=yes", login_seat::graphical},
      {"CAN_GRAPHICAL=no\n", login_seat::no_graphics},
      {"CAN_GRAPHICAL=off\n", login_seat::no_graphics},
      {"CAN_GRAPHICAL=true\n", login_seat::graphical},
      // The last line says it.
      {"CAN_GRAPHICAL=0\nCAN_GRAPHICAL=1\n", login_seat::graphical},
      {"CAN_GRAPHICAL=maybe\n", login_seat::unknown},
      {"CAN_GRAPHICAL=\n", login_seat::unknown},
      {" CAN_GRAPHICAL=1\n", login_seat::unknown},
      {"CAN_TTY=1\n", login_seat::unknown},
      {"", login_seat::unknown},
  };
  for (const Case& c : cases) {
    // The case's text goes into any failure message, since every case shares the one EXPECT_EQ
    // below.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.seat, parse_login_seat(c.text));
  }
}

}  // namespace
}  // namespace station::ctl
