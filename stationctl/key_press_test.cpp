/*
 * Checks take_key_press on a byte stream cut at every possible point: a press counts only once its
 * whole record has arrived, and releases, autorepeats, other events and a partial record count as
 * no press.
 */
#include <gtest/gtest.h>
#include <linux/input.h>

#include <string>

#include "stationctl.h"

namespace station::ctl {
namespace {

// One raw input_event as the bytes a node delivers, with its time fields left zero.
std::string record(int type, int code, int value) {
  input_event event{};
  event.type = static_cast<__u16>(type);
  event.code = static_cast<__u16>(code);
  event.value = value;
  return std::string(reinterpret_cast<const char*>(&event), sizeof event);
}

// What a keyboard sends around a press: scan code, release of the key that
// started the command, autorepeat, sync.
const std::string k_before_press =
    record(EV_MSC, MSC_SCAN, 0x70028) + record(EV_KEY, KEY_ENTER, 0) +
    record(EV_KEY, KEY_A, 2) + record(EV_SYN, SYN_REPORT, 0);
const std::string k_press = record(EV_KEY, KEY_A, 1);

TEST(KeyPress, OnlyAWholePressRecordCounts) {
  const std::string stream_bytes = k_before_press + k_press;
  for (std::size_t cut = 0; cut <= stream_bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    event_stream stream;
    const bool first = take_key_press(stream, stream_bytes.substr(0, cut));
    // At cut 0 the first read is empty, and at the full size it holds everything; in every other
    // case the second read completes the press.
    EXPECT_EQ(cut == stream_bytes.size(), first);
    if (first)
      continue;
    EXPECT_TRUE(take_key_press(stream, stream_bytes.substr(cut)));
  }
}

TEST(KeyPress, ReleasesRepeatsAndOtherEventsAreNoPress) {
  event_stream stream;
  EXPECT_FALSE(take_key_press(stream, k_before_press));
  EXPECT_EQ("", stream.pending);
  EXPECT_FALSE(take_key_press(stream, record(EV_REL, REL_X, 1)));
  EXPECT_FALSE(take_key_press(stream, record(EV_KEY, KEY_B, 1).substr(0, 5)));
  // The five bytes of the cut press record stay pending until the rest of the record arrives.
  EXPECT_EQ(5u, stream.pending.size());
}

}  // namespace
}  // namespace station::ctl
