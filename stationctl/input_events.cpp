// The raw records an event node delivers, judged by the kind of the device
// that sends them. A read may end in the middle of a record (a pipe standing
// in for a node does that), so the part of a record waits for the rest.
#include <linux/input.h>

#include <cstring>

#include "identify.h"

namespace station::ctl {
namespace {

constexpr int k_pressed = 1;  // 0 is a release, 2 an autorepeat

bool is_press(const input_event& event) {
  return event.type == EV_KEY && event.value == k_pressed;
}

bool is_position(const input_event& event) {
  if (event.type != EV_ABS)
    return false;
  return event.code == ABS_X || event.code == ABS_Y ||
         event.code == ABS_MT_POSITION_X || event.code == ABS_MT_POSITION_Y;
}

// A touch screen reports a touch as one report ended by SYN_REPORT: a press
// of BTN_TOUCH (or of the button a panel reports instead) counts at once;
// positions count at the report's end unless the report lifts a finger.
bool take_touch_record(input_stream& stream, const input_event& event) {
  if (is_press(event))
    return true;
  if (event.type == EV_KEY && event.value == 0)
    stream.report_releases = true;
  if (is_position(event))
    stream.report_has_position = true;
  if (event.type != EV_SYN)
    return false;
  const bool touched = event.code == SYN_REPORT && stream.report_has_position &&
                       !stream.report_releases;
  stream.report_has_position = false;
  stream.report_releases = false;
  return touched;
}

bool counts_as_input(input_stream& stream, int type, const input_event& event) {
  switch (type) {
    case k_type_kbd:
    case k_type_bar:
    case k_type_mag:
      return is_press(event);
    case k_type_mse:
      return is_press(event) || (event.type == EV_REL && event.value != 0);
    case k_type_tch:
      return take_touch_record(stream, event);
    default:
      return false;
  }
}

}  // namespace

bool take_device_input(input_stream& stream, int type, std::string_view bytes) {
  stream.pending.append(bytes);
  constexpr std::size_t k_record = sizeof(input_event);
  std::size_t used = 0;
  bool used_now = false;
  while (!used_now && stream.pending.size() - used >= k_record) {
    input_event event;
    std::memcpy(&event, stream.pending.data() + used, k_record);
    used += k_record;
    used_now = counts_as_input(stream, type, event);
  }
  stream.pending.erase(0, used);
  return used_now;
}

}  // namespace station::ctl
