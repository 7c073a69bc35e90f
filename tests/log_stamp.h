// The time stamp that opens each line of the event logs, "Dec 14 08:16:03 ",
// and the checks the tests make of stamped lines.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace station::testing {

// A stamp with its closing blank.
inline constexpr std::size_t k_log_stamp_size = 16;
inline bool is_log_stamp(std::string_view text) {
  static const std::regex stamp(
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{2} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} ");
  return text.size() == k_log_stamp_size &&
         std::regex_match(text.begin(), text.end(), stamp);
}

// When `log` opens with the stamped line `message`, what follows that line.
inline std::optional<std::string> after_stamped_line(std::string_view log,
                                                     std::string_view message) {
  const std::string_view stamp = log.substr(0, k_log_stamp_size);
  const std::string_view rest = log.substr(stamp.size());
  if (!is_log_stamp(stamp) || !rest.starts_with(message) ||
      !rest.substr(message.size()).starts_with('\n'))
    return std::nullopt;
  return std::string(rest.substr(message.size() + 1));
}

// Whether some line of `log` is `message` behind a time stamp.
inline bool has_stamped_line(std::string_view log, std::string_view message) {
  for (std::size_t at = 0; at < log.size();) {
    if (after_stamped_line(log.substr(at), message))
      return true;
    const std::size_t end = log.find('\n', at);
    at = end == std::string_view::npos ? log.size() : end + 1;
  }
  return false;
}

// `log` with the stamp that opens any line written as "<stamp> ", so that a
// whole log compares with one expected text.
inline std::string mask_log_stamps(std::string_view log) {
  std::string masked;
  for (std::size_t at = 0; at < log.size();) {
    if (is_log_stamp(log.substr(at, k_log_stamp_size))) {
      masked += "<stamp> ";
      at += k_log_stamp_size;
    }
    const std::size_t end = log.find('\n', at);
    const std::size_t next =
        end == std::string_view::npos ? log.size() : end + 1;
    masked += log.substr(at, next - at);
    at = next;
  }
  return masked;
}

}  // namespace station::testing
