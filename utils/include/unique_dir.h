// One owner for a directory stream: closedir on every path out, moves but
// never copies. Header only, like unique_fd.h beside it.
#pragma once

#include <dirent.h>

#include <memory>

namespace station {

struct dir_closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Empty (false) when the directory could not be opened.
using unique_dir = std::unique_ptr<DIR, dir_closer>;

// Opens the directory at path; an empty owner, errno set, when it cannot.
inline unique_dir open_dir(const char* path) {
  return unique_dir(::opendir(path));
}

}  // namespace station
