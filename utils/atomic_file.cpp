// Whole-file reading and atomic replacement. The table files and the status
// file are written through replace_file, so a crash or a full disk never
// leaves a cut or empty file behind: readers see the old bytes or the new.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "prepared_file.h"
#include "stationutils.h"
#include "unique_fd.h"

namespace station {
namespace {

std::string_view dir_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return ".";
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// The file that is really written, and what lstat found there.
struct final_file {
  std::string path;
  std::optional<struct stat> st;  // nothing when it does not exist yet
};

// Follows symbolic links to the file that is really written; a link whose
// target does not exist yet names the file to create. Gives up after as many
// hops as the kernel allows and then writes at the last name reached, where
// the rename fails like any other.
final_file resolve_links(std::string path) {
  constexpr int k_max_hops = 40;
  for (int hop = 0;; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
      return {std::move(path), std::nullopt};
    if (!S_ISLNK(st.st_mode))
      return {std::move(path), st};
    char target[4096];
    const ssize_t n = hop == k_max_hops
                          ? -1
                          : ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
      // A link left as it is: the file it leads to, if any, sets the mode.
      const bool found = ::stat(path.c_str(), &st) == 0;
      return {std::move(path), found ? std::optional(st) : std::nullopt};
    }
    std::string next(target, static_cast<std::size_t>(n));
    if (next[0] != '/')
      next = std::string(dir_of(path)) + "/" + next;
    path = std::move(next);
  }
}

// The modes the programs give what they create, never taken from the umask:
// a table or the status file is readable by all and written by root only; a
// state file is root's alone.
constexpr mode_t k_table_mode = 0644;
constexpr mode_t k_state_mode = 0600;

// The mode the new file gets: a state file's own; for a table, the mode the
// replaced file had, without write access for its group or others (a table
// left world-writable by an old umask would let anyone steer the stations),
// or the table mode for a new one.
mode_t mode_for(const final_file& final, file_kind kind) {
  if (kind == file_kind::state)
    return k_state_mode;
  if (!final.st)
    return k_table_mode;
  return final.st->st_mode & 07777 & ~mode_t{S_IWGRP | S_IWOTH};
}

// Creates the temporary file beside the final one. The name carries the
// process id; one left by a process of the same id that was cut short makes
// way for a random name.
int create_temp(const final_file& final, mode_t mode, std::string& temp_path) {
  const std::string_view dir = dir_of(final.path);
  const std::string prefix = std::string(dir) + "/." +
                             final.path.substr(final.path.rfind('/') + 1) + ".";
  // A forked child keeps its parent's id here, and then takes the random
  // name below.
  temp_path = prefix + std::to_string(writer_pid());
  const int fd =
      ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0 || errno != EEXIST)
    return fd;
  temp_path = prefix + "XXXXXX";
  return ::mkostemp(temp_path.data(), O_CLOEXEC);
}

// Gives the temporary file the owner the replaced file had, where allowed,
// and the mode it must have, where the umask or the creator made them differ.
void set_file_identity(int fd, const final_file& final, mode_t mode) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return;
  if (final.st &&
      (st.st_uid != final.st->st_uid || st.st_gid != final.st->st_gid)) {
    if (::fchown(fd, final.st->st_uid, final.st->st_gid) != 0) {
      // Not ours to give away: the new file stays with its creator.
    }
  }
  if ((st.st_mode & 07777) != mode)
    ::fchmod(fd, mode);
}

// 0 when every byte was written, else the errno that stopped it (EIO for
// a write that took nothing and said no reason).
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The temporary file's bytes on disk and its descriptor closed: 0, or the
// errno of the call that failed.
int flush_and_close(unique_fd& fd) {
  if (::fsync(fd.get()) != 0)
    return errno;
  const int raw = fd.release();
  return ::close(raw) == 0 ? 0 : errno;
}

// Makes the rename itself durable; a directory that cannot be synced does not
// undo a replacement that has already happened.
void sync_dir(const std::string& dir) {
  const unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0)
    ::fsync(fd.get());
}

// The directories whose renames are not yet on disk.
std::vector<std::string>& dirs_to_sync() {
  static std::vector<std::string> dirs;
  return dirs;
}

rename_durability& durability() {
  static rename_durability chosen = rename_durability::synced;
  return chosen;
}

// The renames of a run are made durable together at its end
// (sync_replaced_dirs), or as the process exits, each directory synced once:
// one journal commit can then carry them all, where a sync after each rename
// costs one commit each. Every file's bytes are on disk before its name points
// at it, so a power cut in between still leaves each name with its old content
// or its new, never a cut file.
void sync_dir_later(std::string_view dir) {
  if (durability() == rename_durability::journal)
    return;
  std::vector<std::string>& dirs = dirs_to_sync();
  static const bool registered = std::atexit(sync_replaced_dirs) == 0;
  if (!registered) {
    sync_dir(std::string(dir));
    return;
  }
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
    dirs.emplace_back(dir);
}

}  // namespace

pid_t writer_pid() {
  static const pid_t pid = ::getpid();
  return pid;
}

prepared_replacement::prepared_replacement(const char* path,
                                           std::string_view bytes,
                                           file_kind kind)
    : prepared_replacement(path, bytes, kind, writeback::start) {}

prepared_replacement::prepared_replacement(const char* path,
                                           std::string_view bytes,
                                           file_kind kind, writeback when) {
  // A state file is replaced as the name stands: a symbolic link planted
  // there is replaced, never followed.
  final_file final = kind == file_kind::state
                         ? final_file{path, std::nullopt}
                         : resolve_links(path);
  const mode_t mode = mode_for(final, kind);
  std::string temp_path;
  fd_ = unique_fd(create_temp(final, mode, temp_path));
  final_path_ = std::move(final.path);
  if (!fd_) {
    outcome_ = {replace_status::open_failed, errno};
    return;
  }
  temp_path_ = std::move(temp_path);
  set_file_identity(fd_.get(), final, mode);
  if (const int error = write_all(fd_.get(), bytes)) {
    fail(error);
    return;
  }
  // Only a hint: a file system that cannot start it now writes the bytes
  // at the flush of commit().
  if (when == writeback::start)
    (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

prepared_replacement::~prepared_replacement() { remove_temp(); }

void prepared_replacement::remove_temp() {
  if (!temp_path_.empty())
    ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

// A failure after the temporary file was made: it goes at once.
replace_outcome prepared_replacement::fail(int error) {
  fd_.close();
  remove_temp();
  return outcome_ = {replace_status::write_failed, error};
}

replace_outcome prepared_replacement::commit() {
  if (outcome_.status == replace_status::ok && !fd_)
    outcome_ = {replace_status::write_failed, EBADF};  // committed before
  if (outcome_.status != replace_status::ok)
    return outcome_;
  if (const int error = flush_and_close(fd_))
    return fail(error);
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
    return fail(errno);
  temp_path_.clear();
  sync_dir_later(dir_of(final_path_));
  return outcome_;
}

replace_outcome replace_file_with_error(const char* path,
                                        std::string_view bytes,
                                        file_kind kind) {
  prepared_replacement replacement(path, bytes, kind,
                                   prepared_replacement::writeback::with_commit);
  return replacement.commit();
}

replace_status replace_file(const char* path, std::string_view bytes,
                            file_kind kind) {
  return replace_file_with_error(path, bytes, kind).status;
}

bool replace_table_file(const char* path, std::string_view bytes) {
  const replace_status status = replace_file(path, bytes);
  if (status == replace_status::ok)
    return true;
  const char* const failure = status == replace_status::open_failed
                                  ? "Unable to open "
                                  : "Unable to write ";
  bomb(k_utils_tag, k_start_log_path, std::string(failure) + path);
  return false;
}

void set_rename_durability(rename_durability chosen) {
  durability() = chosen;
}

void sync_replaced_dirs() {
  for (const std::string& dir : dirs_to_sync())
    sync_dir(dir);
  dirs_to_sync().clear();
}

}  // namespace station
