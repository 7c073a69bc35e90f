#include "pid_file.h"

#include <limits>

namespace xsignal {
namespace {

// White space as the POSIX locale defines it.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<pid_t> parse_pid_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos]))
    ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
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

}  // namespace xsignal
