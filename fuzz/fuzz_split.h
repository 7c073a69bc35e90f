// Splits one fuzz input into the several texts a target needs: parts are
// separated by a line holding only "%%". Missing parts are empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline std::vector<std::string_view> split_fuzz_input(const std::uint8_t* data,
                                                      std::size_t size,
                                                      std::size_t parts) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const std::size_t at = rest.find("\n%%\n");
    if (at == std::string_view::npos)
      break;
    out.push_back(rest.substr(0, at + 1));
    rest.remove_prefix(at + 4);
  }
  out.push_back(rest);
  out.resize(parts);
  return out;
}
