#include "seats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check.h"

namespace station::ctl {
namespace {

TEST(LoginSeat, ReadsCanGraphicalAsTheLoginManagerWritesIt) {
  struct Case {
    const char* text;
    login_seat seat;
  };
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
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.seat, parse_login_seat(c.text));
  }
}

// A seat the login manager lacks or keeps without graphics is one problem
// each, named with the seat to attach a graphics device to.
TEST(CheckSeats, NamesEachStationWhoseSeatHasNoGraphics) {
  check_inputs in;
  in.stations_text = "4\n";
  in.model.station_count = 4;
  in.model.kernel_listed = true;
  in.login_seats = {login_seat::graphical, login_seat::missing,
                    login_seat::unknown, login_seat::no_graphics};
  const check_report report = check_layout(in);
  std::vector<std::string> seats;
  for (const check_problem& problem : report.problems) {
    if (problem.kind == "seat")
      seats.push_back(problem.message);
  }
  EXPECT_EQ(std::vector<std::string>(
                {"station 1's seat seat1 has no graphics device: the login "
                 "manager starts no greeter there (attach one with loginctl "
                 "attach seat1 /sys/.../drm/cardN)",
                 "station 3's seat seat3 has no graphics device: the login "
                 "manager starts no greeter there (attach one with loginctl "
                 "attach seat3 /sys/.../drm/cardN)"}),
            seats);
  in.login_seats.clear();
  for (const check_problem& problem : check_layout(in).problems)
    EXPECT_NE("seat", problem.kind);
}

}  // namespace
}  // namespace station::ctl
