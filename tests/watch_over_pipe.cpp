// The watcher of stationhotplug with a pipe for udev: each line of standard
// input is the name of one node an event came for ("event5"), or "!lost"
// for events that overflowed; its end is the end of the events. The tests
// start it in their private root with the real stationinput and xsignal.
//
//   watch_over_pipe STATIONINPUT XSIGNAL [PAUSE_MS BOUND_MS LATER_MS]
//
// The three numbers shorten the watcher's pauses after a lock-out.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "hotplug.h"

namespace {

using namespace station::hotplug;

std::chrono::milliseconds parse_ms(std::string_view text) {
  long long value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return std::chrono::milliseconds(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 6) {
    std::fputs("usage: watch_over_pipe STATIONINPUT XSIGNAL "
               "[PAUSE_MS BOUND_MS LATER_MS]\n",
               stderr);
    return 2;
  }
  watch_timing timing;
  if (argc == 6) {
    timing.locked_out_pause = parse_ms(argv[3]);
    timing.locked_out_bound = parse_ms(argv[4]);
    timing.locked_out_retry_later = parse_ms(argv[5]);
  }
  const std::unique_ptr<event_source> source = open_line_source(0);
  return watch(*source, run_programs{argv[1], argv[2]}, timing);
}
