// ASCII helpers for the protocol texts we read: header names, XML text,
// iCalendar names, netrc and configuration words. They look at ASCII only;
// every other byte (UTF-8 included) passes through unchanged and is never
// white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// Space, tab, line feed, carriage return, form feed or vertical tab.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAlpha(char c) { return IsLower(c) || IsUpper(c); }
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
constexpr bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of a hexadecimal digit; -1 for any other byte.
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// s without the white space at either end.
std::string_view Trim(std::string_view s);

// The pieces of s between each separator and the next, in order (one empty
// piece for an empty s); views into s.
std::vector<std::string_view> SplitAt(std::string_view s, char separator);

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
// Whether s holds a lower-case ASCII letter.
bool HasLower(std::string_view s);

}  // namespace ferrow
