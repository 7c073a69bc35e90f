// Whole-file reading and atomic replacement. The table files and the status
// file are written through replace_file, so a crash or a full disk never
// leaves a cut or empty file behind: readers see the old bytes or the new.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "stationutils.h"

namespace station {
namespace {

// Owns one descriptor; closes it unless released.
class fd_owner {
 public:
  explicit fd_owner(int fd) : fd_(fd) {}
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  ~fd_owner() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the rename committed it.
class temp_file {
 public:
  explicit temp_file(std::string path) : path_(std::move(path)) {}
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  ~temp_file() {
    if (!committed_)
      ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

std::string_view dir_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return ".";
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// Follows symbolic links to the file that is really written; a link whose
// target does not exist yet names the file to create. Gives up after as many
// hops as the kernel allows and then writes at the last name reached, where
// the rename fails like any other.
std::string resolve_links(std::string path) {
  constexpr int k_max_hops = 40;
  for (int hop = 0; hop < k_max_hops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
      return path;
    std::string next(target, static_cast<std::size_t>(n));
    if (next[0] != '/')
      next = std::string(dir_of(path)) + "/" + next;
    path = std::move(next);
  }
  return path;
}

// The mode a new file gets from open(..., 0666): 0666 less the umask.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Gives the temporary file the mode (and, where allowed, the owner) the
// replaced file had, or the mode of a freshly created file.
void copy_file_identity(int fd, const std::string& final_path) {
  struct stat st;
  if (::stat(final_path.c_str(), &st) != 0) {
    ::fchmod(fd, new_file_mode());
    return;
  }
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Not ours to give away: the new file stays with its creator.
  }
  ::fchmod(fd, st.st_mode & 07777);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; a directory that cannot be synced does not
// undo a replacement that has already happened.
void sync_dir(std::string_view dir) {
  const fd_owner fd(
      ::open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0)
    ::fsync(fd.get());
}

}  // namespace

replace_status replace_file(const char* path, std::string_view bytes) {
  const std::string final_path = resolve_links(path);
  const std::string_view dir = dir_of(final_path);
  std::string pattern = std::string(dir) + "/." +
                        final_path.substr(final_path.rfind('/') + 1) +
                        ".XXXXXX";
  fd_owner fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return replace_status::open_failed;
  temp_file temp(std::move(pattern));

  copy_file_identity(fd.get(), final_path);
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close())
    return replace_status::write_failed;
  if (::rename(temp.path().c_str(), final_path.c_str()) != 0)
    return replace_status::write_failed;
  temp.commit();
  sync_dir(dir);
  return replace_status::ok;
}

}  // namespace station
