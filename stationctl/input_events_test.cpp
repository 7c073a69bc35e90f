/*
 * Feeds take_device_input hand-built input_event records, as an event node would deliver them, and
 * checks what counts as use for each kind. The cases cover input that must not count: releases,
 * autorepeats, zero motion, a report that lifts a finger, and another kind's events. They also
 * check that touch reports are judged one at a time, with their state carried in the input_stream.
 * A record split across reads counts only once it is whole, and the records after the deciding one
 * stay pending.
 */
#include <gtest/gtest.h>
#include <linux/input.h>

#include <string>

#include "identify.h"

namespace station::ctl {
namespace {

// The bytes of one record with its type, code and value set; the time fields stay zero, and the
// judging never reads them.
std::string record(int type, int code, int value) {
  input_event event{};
  event.type = static_cast<__u16>(type);
  event.code = static_cast<__u16>(code);
  event.value = value;
  return std::string(reinterpret_cast<const char*>(&event), sizeof event);
}

const std::string k_syn = record(EV_SYN, SYN_REPORT, 0);
// Around every command typed: the Enter key let go, and held.
const std::string k_enter_let_go = record(EV_MSC, MSC_SCAN, 0x70028) +
                                   record(EV_KEY, KEY_ENTER, 0) +
                                   record(EV_KEY, KEY_ENTER, 2) + k_syn;
// A scan: each character pressed and let go, as fast as the reader types.
const std::string k_scan_burst =
    record(EV_KEY, KEY_4, 1) + record(EV_KEY, KEY_4, 0) + k_syn +
    record(EV_KEY, KEY_2, 1) + record(EV_KEY, KEY_2, 0) + k_syn +
    record(EV_KEY, KEY_ENTER, 1) + record(EV_KEY, KEY_ENTER, 0) + k_syn;
// The position comes first, then BTN_TOUCH pressed: this counts at the press itself, and its
// SYN_REPORT stays pending.
const std::string k_touch_down = record(EV_ABS, ABS_X, 812) +
                                 record(EV_ABS, ABS_Y, 330) +
                                 record(EV_KEY, BTN_TOUCH, 1) + k_syn;
// BTN_TOUCH is released in the same report as a position, so the report's end does not count.
const std::string k_lift = record(EV_KEY, BTN_TOUCH, 0) +
                           record(EV_ABS, ABS_X, 815) +
                           record(EV_ABS, ABS_PRESSURE, 0) + k_syn;
// A multitouch slot ending: the release spoils its report even though the report carries an
// ABS_MT_POSITION_X.
const std::string k_slot_lift = record(EV_ABS, ABS_MT_TRACKING_ID, -1) +
                                record(EV_KEY, BTN_TOUCH, 0) +
                                record(EV_ABS, ABS_MT_POSITION_X, 20) + k_syn;

TEST(DeviceInput, EachKindCountsItsOwnInputOnly) {
  struct Case {
    const char* name;
    int type;
    std::string bytes;
    bool counts;
  };
  // The type 66 case shows that a type with no kind of its own counts nothing, not even key
  // presses.
  const Case cases[] = {
      {"key press", k_type_kbd, k_enter_let_go + record(EV_KEY, KEY_A, 1),
       true},
      {"key let go and held", k_type_kbd, k_enter_let_go, false},
      {"mouse motion on a keyboard", k_type_kbd, record(EV_REL, REL_X, 4),
       false},
      {"mouse moved", k_type_mse, record(EV_REL, REL_Y, -3), true},
      {"wheel turned", k_type_mse, record(EV_REL, REL_WHEEL, 1), true},
      {"mouse button", k_type_mse, record(EV_KEY, BTN_LEFT, 1), true},
      {"mouse button let go and held, no motion", k_type_mse,
       record(EV_KEY, BTN_LEFT, 0) + record(EV_KEY, BTN_RIGHT, 2) +
           record(EV_REL, REL_X, 0) + record(EV_MSC, MSC_SCAN, 0x90001) + k_syn,
       false},
      {"absolute position on a mouse", k_type_mse, record(EV_ABS, ABS_X, 9),
       false},
      {"touch", k_type_tch, k_touch_down, true},
      {"finger moved", k_type_tch,
       record(EV_ABS, ABS_X, 800) + record(EV_ABS, ABS_Y, 300) + k_syn, true},
      {"slot moved", k_type_tch, record(EV_ABS, ABS_MT_POSITION_Y, 7) + k_syn,
       true},
      {"finger lifted", k_type_tch, k_lift + k_slot_lift, false},
      {"position without its report's end", k_type_tch,
       record(EV_ABS, ABS_X, 800), false},
      {"pressure alone", k_type_tch, record(EV_ABS, ABS_PRESSURE, 40) + k_syn,
       false},
      {"relative motion on a touch screen", k_type_tch,
       record(EV_REL, REL_X, 5) + k_syn, false},
      {"a scan", k_type_bar, k_enter_let_go + k_scan_burst, true},
      {"a swipe", k_type_mag, k_scan_burst, true},
      {"reader let go and held", k_type_bar, k_enter_let_go, false},
      {"card reader moved", k_type_mag, record(EV_REL, REL_X, 5), false},
      {"a device of no station's kind", 66, k_scan_burst, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_stream stream;
    EXPECT_EQ(c.counts, take_device_input(stream, c.type, c.bytes));
  }
}

// A lifted finger spoils only its own report: the next report counts.
TEST(DeviceInput, TouchReportsAreJudgedOneAtATime) {
  // One stream is used across all the calls, so the flags of an unfinished report carry over from
  // one call to the next.
  input_stream stream;
  EXPECT_FALSE(take_device_input(stream, k_type_tch, k_lift));
  // This report gets a position and a release; the next call's SYN_REPORT closes it without
  // counting and clears both flags.
  EXPECT_FALSE(take_device_input(
      stream, k_type_tch,
      record(EV_ABS, ABS_X, 1) + record(EV_KEY, BTN_TOUCH, 0)));
  EXPECT_FALSE(take_device_input(stream, k_type_tch, k_syn));
  // A fresh report with a position and no release counts at its SYN_REPORT.
  EXPECT_TRUE(
      take_device_input(stream, k_type_tch, record(EV_ABS, ABS_Y, 2) + k_syn));
}

// Input counts at the record that completes it, however reads cut it; the
// records after it stay for the next read.
TEST(DeviceInput, CountsOnTheRecordThatCompletesItWhereverReadsEnd) {
  struct Case {
    int type;
    std::string before, decisive;
  };
  const Case cases[] = {
      {k_type_kbd, k_enter_let_go, record(EV_KEY, KEY_A, 1)},
      {k_type_mse, record(EV_KEY, BTN_LEFT, 0), record(EV_REL, REL_X, 1)},
      {k_type_tch, k_lift + record(EV_ABS, ABS_X, 3), k_syn},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.before + c.decisive;
    // Every cut from 0 to the whole length is tried: the first call counts only when it holds the
    // deciding record whole, and the second call then finishes it from the pending part.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << c.type << " cut at " << cut);
      input_stream stream;
      const bool first =
          take_device_input(stream, c.type, bytes.substr(0, cut));
      EXPECT_EQ(cut == bytes.size(), first);
      if (!first) {
        EXPECT_TRUE(take_device_input(stream, c.type, bytes.substr(cut)));
      }
    }
  }
  input_stream stream;
  EXPECT_TRUE(take_device_input(stream, k_type_bar, k_scan_burst));
  // The burst counts at its first record, a press, so every later record stays pending: the
  // burst's size less one record.
  EXPECT_EQ(k_scan_burst.size() - sizeof(input_event), stream.pending.size());
}

}  // namespace
}  // namespace station::ctl
