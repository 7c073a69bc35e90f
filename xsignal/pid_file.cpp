#include "pid_file.h"

#include <limits>

#include "station_text.h"

namespace xsignal {
namespace {

using station::is_digit;
using station::skip_space_and_sign;

// File systems stamp a file from a coarse clock, a jiffy behind the time
// of the write, so the program that wrote its pid file may seem to have
// started a little after it. A pid taken over within a second of the
// file's writing would need the whole pid range to wrap in that second.
constexpr long long k_stamp_slack_ns = 1000000000;

}  // namespace

std::optional<pid_t> parse_pid_text(std::string_view text) {
  std::size_t pos = 0;
  const bool negative = skip_space_and_sign(text, pos);
  if (pos == text.size() || !is_digit(text[pos]))
    return std::nullopt;
  // Only the magnitude matters: a negative number is refused whatever it is,
  // and one past the range of pid_t names no process we could signal.
  constexpr long long k_limit = std::numeric_limits<pid_t>::max();
  long long value = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    value = value * 10 + (text[pos] - '0');
    if (value > k_limit)
      return std::nullopt;
  }
  if (negative || value == 0)
    return std::nullopt;
  return static_cast<pid_t>(value);
}

bool pid_file_trusted(const struct stat& st, uid_t caller) {
  if (!S_ISREG(st.st_mode))
    return false;
  if (st.st_uid != 0 && st.st_uid != caller)
    return false;
  if (st.st_mode & S_IWOTH)
    return false;
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0)
    return false;
  return true;
}

std::optional<std::uint64_t> parse_start_ticks(std::string_view stat_text) {
  // The program name in field 2 may hold blanks and ")": the fields after
  // it begin after the last ")".
  const std::size_t name_end = stat_text.rfind(')');
  if (name_end == std::string_view::npos)
    return std::nullopt;
  std::size_t pos = name_end + 1;
  constexpr int k_start_field = 22;
  for (int field = 3; field < k_start_field; ++field) {
    while (pos < stat_text.size() && stat_text[pos] == ' ')
      ++pos;
    while (pos < stat_text.size() && stat_text[pos] != ' ')
      ++pos;
  }
  while (pos < stat_text.size() && stat_text[pos] == ' ')
    ++pos;
  if (pos == stat_text.size() || !is_digit(stat_text[pos]))
    return std::nullopt;
  constexpr std::uint64_t k_limit =
      std::numeric_limits<std::uint64_t>::max() / 10 - 9;
  std::uint64_t ticks = 0;
  for (; pos < stat_text.size() && is_digit(stat_text[pos]); ++pos) {
    if (ticks > k_limit)
      return std::nullopt;
    ticks = ticks * 10 + static_cast<std::uint64_t>(stat_text[pos] - '0');
  }
  if (pos < stat_text.size() && stat_text[pos] != ' ' && stat_text[pos] != '\n')
    return std::nullopt;
  return ticks;
}

bool started_after(std::uint64_t start_ticks, long ticks_per_second,
                   const timespec& boot, const timespec& written) {
  if (ticks_per_second <= 0)
    return true;  // no way to place the start: trust nothing
  using ns = __int128;
  constexpr ns k_ns_per_second = 1000000000;
  const auto hz = static_cast<std::uint64_t>(ticks_per_second);
  const ns start = ns(boot.tv_sec) * k_ns_per_second + boot.tv_nsec +
                   ns(start_ticks / hz) * k_ns_per_second +
                   ns(start_ticks % hz) * k_ns_per_second / static_cast<ns>(hz);
  const ns change = ns(written.tv_sec) * k_ns_per_second + written.tv_nsec;
  return start > change + k_stamp_slack_ns;
}

}  // namespace xsignal
