// The hot-plug state files under /var/run/stationinput: `events`, the
// number of the last event udev recorded, and `runs`, the last event a run
// began after. Both hold one decimal number and a newline.
#include "event_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hotplug.h"

namespace station::hotplug {
namespace {

// Far above any number's text: a larger file is not ours.
constexpr std::size_t k_max_state_bytes = 32;

void report(const char* what, const char* path) {
  std::fprintf(stderr, "stationhotplug: %s %s: %s\n", what, path,
               std::strerror(errno));
}

}  // namespace

bool state_file::open_locked(const char* path, int how) {
  if (::mkdir(k_hotplug_dir, 0755) != 0 && errno != EEXIST) {
    report("cannot make", k_hotplug_dir);
    return false;
  }
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO put in its place is refused
  // below, never followed or waited on.
  fd_ = unique_fd(::open(
      path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd_) {
    report("cannot open", path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    report("refusing", path);
    return false;
  }
  while (::flock(fd_.get(), how) != 0) {
    if (errno != EINTR) {
      report("cannot lock", path);
      return false;
    }
  }
  path_ = path;
  return true;
}

std::uint64_t state_file::read_number() const {
  char buf[k_max_state_bytes + 1];
  const ssize_t n = ::pread(fd_.get(), buf, sizeof buf, 0);
  if (n < 0 || static_cast<std::size_t>(n) > k_max_state_bytes)
    return 0;
  return parse_event_number(std::string_view(buf, static_cast<std::size_t>(n)))
      .value_or(0);
}

std::chrono::milliseconds state_file::age() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0)
    return std::chrono::milliseconds(0);
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) +
          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now() - written);
}

bool state_file::write_number(std::uint64_t number) {
  const std::string text = format_event_number(number);
  if (::ftruncate(fd_.get(), 0) != 0 ||
      ::pwrite(fd_.get(), text.data(), text.size(), 0) !=
          static_cast<ssize_t>(text.size())) {
    report("cannot write", path_);
    return false;
  }
  return true;
}

std::optional<std::uint64_t> record_event() {
  state_file events;
  if (!events.open_locked(k_events_path, LOCK_EX))
    return std::nullopt;
  const std::uint64_t number = events.read_number() + 1;
  if (!events.write_number(number))
    return std::nullopt;
  return number;
}

std::uint64_t read_latest_event() {
  return read_latest_event_and_age().number;
}

latest_event read_latest_event_and_age() {
  state_file events;
  if (!events.open_locked(k_events_path, LOCK_SH))
    return {};
  return {events.read_number(), events.age()};
}

}  // namespace station::hotplug
