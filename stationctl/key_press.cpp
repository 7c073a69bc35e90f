// Key presses in the raw records an event node delivers. A read may end in
// the middle of a record (a pipe standing in for a node does that), so the
// part of a record waits for the rest.
#include <linux/input.h>

#include <cstring>

#include "stationctl.h"

namespace station::ctl {
namespace {

constexpr int k_pressed = 1;  // 0 is a release, 2 an autorepeat

}  // namespace

bool take_key_press(event_stream& stream, std::string_view bytes) {
  stream.pending.append(bytes);
  constexpr std::size_t k_record = sizeof(input_event);
  std::size_t used = 0;
  bool pressed = false;
  for (; stream.pending.size() - used >= k_record; used += k_record) {
    input_event event;
    std::memcpy(&event, stream.pending.data() + used, k_record);
    if (event.type == EV_KEY && event.value == k_pressed) {
      pressed = true;
      used += k_record;
      break;
    }
  }
  stream.pending.erase(0, used);
  return pressed;
}

}  // namespace station::ctl
