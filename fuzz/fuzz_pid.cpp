// The display server's pid file text.
#include <cstdlib>

#include "pid_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pid = xsignal::parse_pid_text(text);
  // Any pid the parser accepts must be positive; zero or a negative value aborts the run.
  if (pid && *pid <= 0)
    std::abort();
  return 0;
}
