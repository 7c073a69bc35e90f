// The one scanner for numbers taken from outside text: it reads a decimal
// integer the way "%d" does, without undefined behaviour on overflow.
#include <climits>

#include "stationutils.h"

namespace station {
std::optional<scanned_int> scan_int(std::string_view text, std::size_t pos) {
  const bool negative = skip_space_and_sign(text, pos);
  if (pos >= text.size() || !is_digit(text[pos]))
    return std::nullopt;

  // Accumulate towards the sign's limit; once it is passed, the value stays
  // saturated and the remaining digits are only consumed.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    if (magnitude <= limit)
      magnitude = magnitude * 10 + (text[pos] - '0');
  }
  if (magnitude > limit)
    magnitude = limit;
  const long long value = negative ? -magnitude : magnitude;
  return scanned_int{static_cast<int>(value), pos};
}

}  // namespace station
