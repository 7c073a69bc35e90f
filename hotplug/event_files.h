// The state files of the hot-plug path, each used under a lock on itself.
#pragma once

#include <chrono>
#include <cstdint>

#include "unique_fd.h"

namespace station::hotplug {

// One state file, open and locked (flock) while this lives.
class state_file {
 public:
  state_file() = default;
  state_file(const state_file&) = delete;
  state_file& operator=(const state_file&) = delete;

  // Opens (making it and its directory when missing) and locks the file;
  // `how` is LOCK_SH or LOCK_EX. False, said on standard error, when it
  // cannot, or when the name is not a regular file.
  [[nodiscard]] bool open_locked(const char* path, int how);
  // The number the file holds; 0 for an empty or unreadable one.
  std::uint64_t read_number() const;
  // How long ago the file was last written; 0 when that cannot be told.
  std::chrono::milliseconds age() const;
  // Replaces the file's number; false, said on standard error, on failure.
  [[nodiscard]] bool write_number(std::uint64_t number);

 private:
  unique_fd fd_;
  const char* path_ = "";
};

// The number of the last event recorded; 0 when none is.
std::uint64_t read_latest_event();

// The last event recorded and how long ago (by the file's modification
// time); nothing when the file cannot be read.
struct latest_event {
  std::uint64_t number = 0;
  std::chrono::milliseconds age{0};
};
latest_event read_latest_event_and_age();

}  // namespace station::hotplug
