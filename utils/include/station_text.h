// Small text helpers for reading outside text: white space and digits as
// the C locale knows them, the part of a text before its first NUL byte,
// line splitting, and outside text made safe for a terminal. Header only, so
// a program that links nothing of the library (xsignal) can use them too.
#pragma once

#include <string>
#include <string_view>

namespace station {

// White space as the C locale knows it: blank, tab, newline, vertical tab,
// form feed, carriage return.
constexpr bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// True when the text holds nothing but white space.
constexpr bool is_blank_text(std::string_view text) {
  for (const char c : text) {
    if (!is_space(c))
      return false;
  }
  return true;
}

// The text as a C function taking NUL-terminated text sees it: up to its
// first NUL byte.
constexpr std::string_view text_before_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// Steps `pos` over white space and one sign, the way "%d" and "%x" begin;
// true when the sign was '-'.
constexpr bool skip_space_and_sign(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_space(text[pos]))
    ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
    return text[pos++] == '-';
  return false;
}

// Takes the first line off `text` and returns it without its newline; the
// last line needs no newline. Call only while `text` is not empty.
constexpr std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Outside text (a Phys string, a path from a table) as a person's terminal
// may show it: control bytes (below 0x20, and 0x7f) as "\x1b", lowercase,
// and a backslash as "\\", so that nothing a device's maker or a local
// user chose can move the cursor or retitle the window. Other bytes pass.
inline std::string escape_for_terminal(std::string_view text) {
  constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// Lines of outside text as a terminal may show them: each line escaped as
// above, its newline kept.
inline std::string escape_lines_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const bool ended = text.find('\n') != std::string_view::npos;
    out += escape_for_terminal(take_line(text));
    if (ended)
      out += '\n';
  }
  return out;
}

}  // namespace station
