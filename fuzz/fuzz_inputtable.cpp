// One line of the override table or the blacklist, and a whole table.
#include "configurator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)station::parse_inputtable_line(text);
  station::inputtable_list list;
  station::parse_inputtable(text, list);
  return 0;
}
