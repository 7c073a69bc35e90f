/*
 * Table-driven tests for the hot-plug decisions. Each case carries its reason into SCOPED_TRACE,
 * so a failure names the case. The tests cover which nodes are watched, the wait before a run on
 * first and follow-up turns, the locked-out retry plan, whether link maps changed, and the phrases
 * and journal line that report it. They also check whether the kernel's nodes owe a run against
 * the device table.
 */
#include <gtest/gtest.h>

#include <limits>

#include "hotplug.h"

namespace station::hotplug {
namespace {

TEST(WatchedNode, OnlyEventAndMouseNodes) {
  struct Case {
    const char* name;
    bool watched;
  };
  // Digits must follow the prefix and fill the rest of the name, so "event1a", "xevent1" and
  // "mouse-1" fail. Other node families such as "mice" or "js0" are never watched.
  const Case cases[] = {
      {"event0", true},   {"event12", true}, {"mouse3", true},
      {"event", false},   {"mouse", false},  {"mice", false},
      {"js0", false},     {"input7", false}, {"event1a", false},
      {"xevent1", false}, {"", false},       {"mouse-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.watched, is_watched_node(c.name));
  }
}

TEST(QuietLeft, WaitsOutTheQuietPeriodAfterTheLastEventUpToTheCap) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* why;
    ms since_event, waited, left;
    run_turn turn = run_turn::first;
  };
  // Cases run on the first turn unless set to follow_up, which swaps in the longer quiet period
  // and cap. "past the cap" gives 0 even though 10 ms is well inside the quiet period.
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
       k_follow_up_quiet_period, run_turn::follow_up},
      {"a gap of the first run's quiet is no end of a burst", k_quiet_period,
       ms(0), k_follow_up_quiet_period - k_quiet_period, run_turn::follow_up},
      {"a follow-up after quiet", k_follow_up_quiet_period, ms(0), ms(0),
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
  // A follow-up's quiet outlasts the gaps of a slow hub, and its cap leaves
  // room for several of them.
  EXPECT_GE(k_follow_up_quiet_period, ms(500));
  // These bounds make the follow-up cases hold: a wait of k_longest_wait plus 300 ms is at most
  // 1300 ms, below a follow-up cap of at least 2500 ms, so the full follow-up quiet period is
  // still owed.
  EXPECT_GE(k_longest_follow_up_wait, 5 * k_follow_up_quiet_period);
}

TEST(LockedOut, RetriesSoonUntilTheBoundThenRarely) {
  using ms = std::chrono::milliseconds;
  struct Case {
    ms locked_out;
    ms retry_in;
    bool gave_up;
  };
  // The bound itself already gives up, because the comparison is strictly less than.
  const Case cases[] = {
      {ms(0), k_locked_out_pause, false},
      {k_locked_out_bound - ms(1), k_locked_out_pause, false},
      {k_locked_out_bound, k_locked_out_retry_later, true},
      {k_locked_out_bound * 10, k_locked_out_retry_later, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locked_out.count());
    const locked_out_plan plan =
        plan_after_locked_out(c.locked_out, k_locked_out_bound,
                              k_locked_out_pause, k_locked_out_retry_later);
    EXPECT_EQ(c.retry_in, plan.retry_in);
    EXPECT_EQ(c.gave_up, plan.gave_up);
  }
}

// Every remembered entry built here shares one USB path; its type and station set what it stands
// for.
remembered_entry remembered(int type, int station) {
  remembered_entry entry;
  entry.type = type;
  entry.screen = station;
  store_path(entry.path, "usb-0000:00:1d.0-1.1/input0");
  return entry;
}

// Whether the display server is told (any link made, removed or
// retargeted, whatever its name) and what the journal line names.
TEST(StoryOfARun, TellsTheServerOfAnyChangeAndNamesEachKindAndStation) {
  // Besides real nodes, before holds mouse0 at the /dev/null placeholder and configstat, a name of
  // no kind and station, so both silent paths are exercised.
  const link_map before = {{"keyboard0", "/dev/input/event3"},
                           {"keyboard1", "/dev/input/event4"},
                           {"mouse0", "/dev/null"},
                           {"mouse2", "/dev/input/mouse1"},
                           {"touch12", "/dev/input/event9"},
                           {"configstat", "x"}};
  // Only the keyboard of station 0 is remembered, so only its phrase ends in ", remembered".
  const std::vector<remembered_entry> memory = {remembered(k_type_kbd, 0)};
  struct Case {
    const char* why;
    link_map after;
    std::vector<std::string> phrases;
    bool changed = true;
  };
  // with and without each change one name of before, so such a case differs from it in just that
  // link.
  const auto with = [&before](const char* name, const char* target) {
    link_map after = before;
    after[name] = target;
    return after;
  };
  const auto without = [&before](const char* name) {
    link_map after = before;
    after.erase(name);
    return after;
  };
  // Expected phrases follow the sorted link names. In the gone case mouse0 moves from one
  // placeholder to another and gets no phrase, and configstat's removal is silent in every case.
  const Case cases[] = {
      {"nothing", before, {}, false},
      {"retargeted alone",
       with("mouse2", "/dev/input/mouse5"),
       {"mouse of station 2 is now /dev/input/mouse5"}},
      {"to the placeholder alone",
       with("keyboard1", "/dev/input/null"),
       {"keyboard of station 1 absent"}},
      {"made alone",
       with("barcode3", "/dev/input/event11"),
       {"barcode of station 3 is now /dev/input/event11"}},
      {"removed alone",
       without("touch12"),
       {"touch of station 12 no longer linked"}},
      {"a name of no kind and station alone", without("configstat"), {}},
      {"a device in place of another",
       {{"keyboard0", "/dev/input/event3"},
        {"keyboard1", "/dev/input/event4"},
        {"mouse0", "/dev/null"},
        {"mouse2", "/dev/input/mouse5"},
        {"touch12", "/dev/input/event9"}},
       {"mouse of station 2 is now /dev/input/mouse5"}},
      {"gone, remembered or not; a link made; one removed",
       {{"keyboard0", "/dev/input/null"},
        {"keyboard1", "/dev/input/null"},
        {"mouse0", "/dev/input/null"},
        {"mouse2", "/dev/input/mouse1"},
        {"barcode3", "/dev/input/event11"},
        {"magreader4", "/dev/input/null"}},
       {"barcode of station 3 is now /dev/input/event11",
        "keyboard of station 0 absent, remembered", "keyboard of station 1 absent",
        "magreader of station 4 absent", "touch of station 12 no longer linked"}},
      {"names of no kind and station",
       {{"keyboard0", "/dev/input/event3"},
        {"keyboard1", "/dev/input/event4"},
        {"mouse0", "/dev/null"},
        {"mouse2", "/dev/input/mouse1"},
        {"touch12", "/dev/input/event9"},
        {"keyboard", "/dev/input/event1"},
        {"mousex", "/dev/input/event1"},
        {"keyboard12345", "/dev/input/event1"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // changed defaults to true, so every case except nothing must report a change, even those with
    // no phrase.
    EXPECT_EQ(c.changed, links_changed(before, c.after));
    EXPECT_EQ(c.phrases, describe_link_changes(before, c.after, memory));
  }
}

TEST(StoryOfARun, OneLineOrNone) {
  EXPECT_EQ("", format_story_line({}));
  const std::vector<std::string> one = {"mouse of station 2 is now /dev/input/mouse5"};
  EXPECT_EQ("mouse of station 2 is now /dev/input/mouse5\n",
            format_story_line(one));
  // A single phrase still gets its newline; several are joined with "; " and end in one newline.
  const std::vector<std::string> two = {"a", "b"};
  EXPECT_EQ("a; b\n", format_story_line(two));
}

// A table entry with type, event, mouse and path set; its other fields keep their defaults.
usbinput_entry entry(int type, int event, int mouse, const char* path) {
  usbinput_entry e;
  e.type = type;
  e.event = event;
  e.mouse = mouse;
  store_path(e.path, path);
  return e;
}

// The run owed at start: the table against the kernel's nodes.
TEST(StartupRun, OwedWhenTheKernelsNodesDifferFromTheTable) {
  const char* kbd = "usb-0000:00:1d.0-1.1/input0";
  const char* mse = "usb-0000:00:1d.0-1.2/input0";
  // The mouse entry has mouse 0, so it is checked through node mouse0 and its event3 is never
  // compared. The third entry's path is not USB.
  const std::vector<usbinput_entry> table = {
      entry(k_type_kbd, 2, 0, kbd), entry(k_type_mse, 3, 0, mse),
      entry(k_type_kbd, 1, 0, "isa0060/serio0/input0")};
  const node_map as_listed = {{"event1", "isa0060/serio0/input0"},
                              {"event2", kbd},
                              {"event3", mse},
                              {"mouse0", mse}};
  struct Case {
    const char* why;
    node_map nodes;
    bool owed;
  };
  node_map plus_power = as_listed;
  plus_power["event0"] = "LNXPWRBN/button/input0";
  node_map plus_usb = as_listed;
  plus_usb["event7"] = "usb-0000:00:1d.0-2.1/input0";
  node_map without_mouse_node = as_listed;
  without_mouse_node.erase("mouse0");
  node_map replaced = as_listed;
  replaced["event2"] = "usb-0000:00:1d.0-2.1/input0";
  node_map unread = as_listed;
  unread["event3"] = "";
  // plus_power adds a non-USB node, which is skipped, while plus_usb adds a USB path that no entry
  // holds. unread blanks event3, which no entry is checked through and which is not USB, so
  // nothing is owed.
  const Case cases[] = {
      {"as the table says", as_listed, false},
      {"a device that is never taken", plus_power, false},
      {"a USB device the table lacks", plus_usb, true},
      {"a device of the table gone", without_mouse_node, true},
      {"another device at a node of the table", replaced, true},
      {"no Phys to read for a mouse's other node", unread, false},
      {"no nodes at all", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.owed, kernel_differs_from_table(c.nodes, table));
  }
  // With no entries and no nodes both loops run zero times, so no run is owed.
  EXPECT_FALSE(kernel_differs_from_table({}, {}));
}

}  // namespace
}  // namespace station::hotplug
