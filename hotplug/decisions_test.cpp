#include <gtest/gtest.h>

#include <limits>

#include "hotplug.h"

namespace station::hotplug {
namespace {

TEST(EventNumber, ReadsDigitsAndOneNewlineOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"0\n", 0},
      {"7", 7},
      {"42\n", 42},
      {"18446744073709551615\n", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616\n", std::nullopt},  // one past the largest
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"4\n\n", std::nullopt},
      {" 4\n", std::nullopt},
      {"+4\n", std::nullopt},
      {"-4\n", std::nullopt},
      {"4x\n", std::nullopt},
      {"4 \n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(c.number, parse_event_number(c.text));
  }
}

TEST(EventNumber, ReadsBackWhatItWrites) {
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1},
                          std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(n, parse_event_number(format_event_number(n)));
  }
  EXPECT_EQ("12\n", format_event_number(12));
}

// event: the instance's own; ran: the last event a run began after;
// latest: the last event recorded.
TEST(RunNeeded, RunsUntilARunBeganAfterEveryEvent) {
  struct Case {
    const char* why;
    std::uint64_t event, ran, latest;
    bool run;
  };
  const Case cases[] = {
      {"first event since boot", 1, 0, 1, true},
      {"a run began after this event", 3, 8, 8, false},
      {"a run began after this very event", 8, 8, 8, false},
      {"later events came after the last run", 3, 5, 8, true},
      {"this event came after the last run", 6, 5, 6, true},
      {"the loop: nothing new since the run", 8, 8, 8, false},
      {"the loop: an event during the run", 8, 8, 9, true},
      {"own event not yet readable", 9, 8, 8, true},
      {"numbers started afresh", 1, 57, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.run, run_needed(c.event, c.ran, c.latest));
  }
}

TEST(QuietLeft, WaitsOutTheQuietPeriodAfterTheLastEventUpToTheCap) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* why;
    ms since_event, waited, left;
    run_turn turn = run_turn::first;
  };
  const Case cases[] = {
      {"an event just now", ms(0), ms(0), k_quiet_period},
      {"part of the quiet period gone", ms(150), ms(0),
       k_quiet_period - ms(150)},
      {"quiet period over", k_quiet_period, ms(0), ms(0)},
      {"long quiet", ms(5000), ms(0), ms(0)},
      {"clock set back", ms(-3000), ms(0), k_quiet_period},
      {"events keep coming, cap near", ms(0), k_longest_wait - ms(50), ms(50)},
      {"cap reached", ms(0), k_longest_wait, ms(0)},
      {"past the cap", ms(10), k_longest_wait + ms(300), ms(0)},
      {"a follow-up waits for the burst's end", ms(0), k_longest_wait + ms(300),
       k_quiet_period, run_turn::follow_up},
      {"a follow-up after quiet", k_quiet_period, ms(0), ms(0),
       run_turn::follow_up},
      {"a follow-up's cap reached", ms(0), k_longest_follow_up_wait, ms(0),
       run_turn::follow_up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.left, quiet_left(c.since_event, c.waited, c.turn));
  }
  // The cap leaves room for several quiet periods, and a whole second at
  // most before a run.
  EXPECT_GE(k_longest_wait, 3 * k_quiet_period);
  EXPECT_LE(k_longest_wait, ms(1000));
}

TEST(LinksChanged, AnyLinkMadeRemovedOrRetargeted) {
  const link_map before = {{"keyboard0", "/dev/input/event3"},
                           {"mouse0", "/dev/input/mouse0"},
                           {"mouse1", "/dev/input/null"}};
  struct Case {
    const char* why;
    link_map after;
    bool changed;
  };
  const Case cases[] = {
      {"the same", before, false},
      {"retargeted",
       {{"keyboard0", "/dev/input/event3"},
        {"mouse0", "/dev/input/mouse0"},
        {"mouse1", "/dev/input/mouse2"}},
       true},
      {"to the placeholder",
       {{"keyboard0", "/dev/input/null"},
        {"mouse0", "/dev/input/mouse0"},
        {"mouse1", "/dev/input/null"}},
       true},
      {"made",
       {{"keyboard0", "/dev/input/event3"},
        {"mouse0", "/dev/input/mouse0"},
        {"mouse1", "/dev/input/null"},
        {"mouse2", "/dev/input/null"}},
       true},
      {"removed",
       {{"keyboard0", "/dev/input/event3"}, {"mouse0", "/dev/input/mouse0"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.changed, links_changed(before, c.after));
  }
}

}  // namespace
}  // namespace station::hotplug
