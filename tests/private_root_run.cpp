// Runs one program in a fresh private root, for tests written in another
// language than C++: the program and everything it starts see the root of
// private_root.h and never the machine's own files.
//
//   private_root_run PROGRAM [ARGS...]
//
// The program finds the file behind the kernel's device listing in
// STATION_TEST_LISTING (rewrite it in place to change the listing), and
// STATION_PRIVATE_ROOT set to 1. It ends with the program's status; a root
// that cannot be made aborts before the program starts.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "private_root.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: private_root_run PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  station::testing::lay_fresh_root();
  if (::setenv("STATION_TEST_LISTING", station::testing::device_listing_file(),
               1) != 0 ||
      ::setenv("STATION_PRIVATE_ROOT", "1", 1) != 0) {
    std::perror("private_root_run: setenv");
    return 2;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "private_root_run: cannot run %s: %s\n", argv[1],
               std::strerror(errno));
  return 127;
}
