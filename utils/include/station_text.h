// Small text helpers for reading outside text: white space and digits as
// the C locale knows them, the part of a text before its first NUL byte,
// and line splitting. Header only, so a program that links nothing of the
// library (xsignal) can use them too.
#pragma once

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

}  // namespace station
