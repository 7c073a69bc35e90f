// The library's event log: one stamped line per event, appended to a log file
// under /var/log, or to standard error when that file cannot be opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "stationutils.h"
#include "unique_fd.h"

namespace station {
namespace {

// Month names as the POSIX locale gives them, whatever the process locale.
constexpr const char* k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A log is readable by all and written by root only, whatever the umask.
constexpr mode_t k_log_mode = 0644;

// Opens the log for appending; a log made here gets its mode explicitly.
unique_fd open_log(const char* path) {
  constexpr int k_flags = O_WRONLY | O_APPEND | O_CLOEXEC;
  unique_fd fd(::open(path, k_flags));
  if (fd || errno != ENOENT)
    return fd;
  fd = unique_fd(::open(path, k_flags | O_CREAT | O_EXCL, k_log_mode));
  if (fd)
    ::fchmod(fd.get(), k_log_mode);
  else if (errno == EEXIST)  // made by another writer just now
    fd = unique_fd(::open(path, k_flags));
  return fd;
}

// Appends the whole text with one write, so lines from several processes do
// not interleave; errors while writing are ignored.
void append_line(std::string_view log_path, std::string_view line) {
  const unique_fd fd = open_log(std::string(log_path).c_str());
  if (!fd) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  while (!line.empty()) {
    const ssize_t n = ::write(fd.get(), line.data(), line.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string format_log_stamp(const std::tm& local) {
  constexpr char k_stamp_format[] = "%s %02d %02d:%02d:%02d";
  const bool month_known = local.tm_mon >= 0 && local.tm_mon < 12;
  char stamp[64];
  const int n =
      std::snprintf(stamp, sizeof stamp, k_stamp_format,
                    month_known ? k_months[local.tm_mon] : "???", local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec);
  return n < 0 ? std::string() : std::string(stamp);
}

std::string format_log_line(std::string_view stamp, std::string_view tag,
                            std::string_view message) {
  std::string line;
  line.reserve(stamp.size() + tag.size() + message.size() + 4);
  line.append(stamp).append(" ").append(tag).append(": ").append(message);
  line += '\n';
  return line;
}

void bomb(std::string_view tag, std::string_view log_path,
          std::string_view message) {
  bomb_with_text(tag, log_path, message, {});
}

void bomb_with_text(std::string_view tag, std::string_view log_path,
                    std::string_view message, std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::string bytes = format_log_line(format_log_stamp(local), tag, message);
  bytes += text;
  append_line(log_path, bytes);
}

}  // namespace station
