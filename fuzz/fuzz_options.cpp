// stationinput's command line: NUL-separated arguments.
#include <string>
#include <vector>

#include "configurator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The program name comes first, as in a real argv, so the fuzz bytes fill the arguments from
  // argv[1] on.
  std::vector<std::string> words{"stationinput"};
  std::string word;
  // Each zero byte ends one argument, and the last word is always added, so n zero bytes give n+1
  // arguments, some possibly empty.
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  station::configurator_state state;
  (void)station::parse_options(state, static_cast<int>(words.size()),
                               argv.data());
  return 0;
}
