// ASCII helpers for the protocol texts we read: header names, XML text,
// iCalendar names, netrc and configuration words. They look at ASCII only;
// every other byte (UTF-8 included) passes through unchanged and is never
// white space.
#pragma once

#include <string>
#include <string_view>

namespace ferrow {

// Space, tab, line feed, carriage return, form feed or vertical tab.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// s without the white space at either end.
std::string_view Trim(std::string_view s);

// Whether a and b are equal when ASCII letters are compared without case.
// (Inline: it runs for every name looked up in a table, most of them of
// another length.)
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

}  // namespace ferrow
