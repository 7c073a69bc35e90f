#include <algorithm>
#include <charconv>

#include "hotplug.h"

namespace station::hotplug {

std::optional<std::uint64_t> parse_event_number(std::string_view text) {
  if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return std::nullopt;
  std::uint64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return number;
}

std::string format_event_number(std::uint64_t number) {
  return std::to_string(number) + "\n";
}

bool run_needed(std::uint64_t event, std::uint64_t ran, std::uint64_t latest) {
  const std::uint64_t newest = event > latest ? event : latest;
  return ran != newest;
}

std::chrono::milliseconds quiet_left(std::chrono::milliseconds since_event,
                                     std::chrono::milliseconds waited,
                                     run_turn turn) {
  using std::chrono::milliseconds;
  const milliseconds cap =
      turn == run_turn::first ? k_longest_wait : k_longest_follow_up_wait;
  const milliseconds age = std::max(since_event, milliseconds(0));
  const milliseconds left = std::min(k_quiet_period - age, cap - waited);
  return std::max(left, milliseconds(0));
}

bool links_changed(const link_map& before, const link_map& after) {
  return before != after;
}

}  // namespace station::hotplug
