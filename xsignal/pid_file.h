// What xsignal believes of the display server's pid file: the process id its
// text names, and whether the file is one whose word can be trusted.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace xsignal {

// The pid file holds at most this many characters, its newline included.
inline constexpr int k_max_pid_chars = 9;

// The process id the text names: blanks skipped, an optional sign, decimal
// digits up to the first non-digit; whatever follows is ignored. Nothing when
// there is no digit or the number is not greater than 0 (or out of range).
std::optional<pid_t> parse_pid_text(std::string_view text);

// True when the file described by st may name a process to signal on behalf
// of `caller`: a regular file owned by root or by caller, not writable by
// others, and not writable by its group unless that group is root's.
bool pid_file_trusted(const struct stat& st, uid_t caller);

}  // namespace xsignal
