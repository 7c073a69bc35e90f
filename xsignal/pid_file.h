// What xsignal believes of the display server's pid file: the process id its
// text names, and whether the file is one whose word can be trusted.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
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

// The time a process started, in clock ticks after boot: field 22 of the
// text of /proc/<pid>/stat. Nothing when the text does not hold it.
std::optional<std::uint64_t> parse_start_ticks(std::string_view stat_text);

// True when a process that started `start_ticks` clock ticks after `boot`
// (wall-clock time) began more than a second after `written`, the last
// change of the pid file: the file's pid then belongs to a later program,
// not to the one that wrote it.
bool started_after(std::uint64_t start_ticks, long ticks_per_second,
                   const timespec& boot, const timespec& written);

}  // namespace xsignal
