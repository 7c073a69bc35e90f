// The status line: what is read and written back reads the same again.
#include <cstdlib>

#include "stationutils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto counts = station::parse_configstat(text);
  // Rejected text ends the run quietly, since only accepted counts have anything to round-trip.
  if (!counts)
    return 0;
  // Formatting the counts and parsing that text again must succeed and give the same six numbers;
  // otherwise the run aborts, which the fuzzer records as a crash.
  const auto again =
      station::parse_configstat(station::format_configstat(*counts));
  if (!again || again->total_station != counts->total_station ||
      again->assigned_station != counts->assigned_station ||
      again->total_kbd != counts->total_kbd ||
      again->assigned_kbd != counts->assigned_kbd ||
      again->total_mse != counts->total_mse ||
      again->assigned_mse != counts->assigned_mse)
    std::abort();
  return 0;
}
