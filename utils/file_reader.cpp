// Reading the files the programs take as input: the station count, the
// vendor tables, the device and hub tables, sysfs attributes and the kernel's
// listing. Nothing read here may block a boot or fill memory: a file is
// opened without blocking, must be a regular file on the opened descriptor
// (a sysfs attribute, which the kernel serves, is not checked), and is read
// to its end only up to a bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stationutils.h"
#include "unique_fd.h"

namespace station {
namespace {

// Only a name that is not there at all is missing: a symbolic link that
// leads nowhere or into a loop is a name that cannot be read.
bool name_is_absent(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

file_text refused(std::string why, int error = 0) {
  return file_text{read_status::refused, {}, std::move(why), error};
}

file_text refused_by(int error) {
  return refused(std::strerror(error), error);
}

std::string too_large(std::size_t bound) {
  return "larger than " + std::to_string(bound) + " bytes";
}

// A sysfs attribute hands its whole text to the first read.
bool is_sysfs(const char* path) {
  return std::strncmp(path, "/sys/", 5) == 0;
}

}  // namespace

// Intended: st_size does not bound the text. Sysfs attributes report a page
// and /proc files report 0 whatever they hold, so their text ends at a
// short read (sysfs) or at the first read that returns nothing (/proc). A
// file on disk that reports a size has that many bytes when opened: the
// tables are replaced whole by a rename, never grown in place, so its text
// ends there without one more read.
file_text read_bounded_file(const char* path, std::size_t bound,
                            link_rule links) {
  const int no_follow = links == link_rule::refuse ? O_NOFOLLOW : 0;
  const unique_fd fd(
      ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow));
  if (fd.get() < 0) {
    const int error = errno;
    // Without following links, ENOENT already says no name is there.
    if ((links == link_rule::refuse && error == ENOENT) ||
        name_is_absent(path))
      return file_text{read_status::missing, {}, {}, error};
    return refused_by(error);
  }
  // A sysfs attribute is served by the kernel: no FIFO or device on a real
  // machine, so the non-blocking open and the bounded read are check enough,
  // and a run that reads a hundred of them spares a hundred fstat calls.
  const bool sysfs = is_sysfs(path);
  struct stat st {};
  if (!sysfs) {
    if (::fstat(fd.get(), &st) != 0)
      return refused_by(errno);
    if (!S_ISREG(st.st_mode))
      return refused("not a regular file");
    if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > bound)
      return refused(too_large(bound));
  }
  file_text result{read_status::ok, {}, {}, 0};
  const std::size_t disk_size = static_cast<std::size_t>(st.st_size);
  result.text.reserve(disk_size);
  char chunk[16384];
  for (;;) {
    // One byte past the bound is enough to know the file is too large.
    const std::size_t room = bound + 1 - result.text.size();
    const std::size_t asked = room < sizeof chunk ? room : sizeof chunk;
    const ssize_t n = ::read(fd.get(), chunk, asked);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return refused_by(errno);
    if (n == 0)
      return result;
    result.text.append(chunk, static_cast<std::size_t>(n));
    if (result.text.size() > bound)
      return refused(too_large(bound));
    if (sysfs && static_cast<std::size_t>(n) < asked)
      return result;
    if (disk_size > 0 && result.text.size() == disk_size)
      return result;
  }
}

std::string format_unreadable(const char* path, std::string_view why) {
  return "Error: Unable to read " + std::string(path) + ": " +
         std::string(why) + "\n";
}

void report_refused(const char* path, const file_text& file) {
  const std::string line = format_unreadable(path, file.why);
  std::fputs(line.c_str(), stderr);
}

std::optional<std::string> read_whole_file(const char* path,
                                           link_rule links) {
  file_text file = read_bounded_file(path, k_read_bound, links);
  if (file.status == read_status::refused)
    report_refused(path, file);
  if (file.status != read_status::ok)
    return std::nullopt;
  return std::move(file.text);
}

}  // namespace station
