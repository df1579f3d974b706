// Format: builds a message from a printf-like format string whose verbs are
//   %q  a text in double quotes (Quote), a list of texts as ["a" "b"], a
//       char32_t in single quotes (QuoteChar)
//   %s  a text or an error's text unchanged
//   %v  a value in its plain form (a list as [a b])
//   %d  a decimal integer
//   %w  the text of a wrapped error
//   %%  a percent sign
// so that messages keep their format strings as written, for example
//   Format("unable to find calendar %q: %q", name, names).
// A verb without an argument prints "%!v(MISSING)"; extra arguments are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/text/error.h"

namespace ferrow {

namespace format_internal {

struct Arg {
  enum Kind { kText, kInt, kUint, kChar, kList, kBool } kind;
  std::string_view text;
  long long i = 0;
  unsigned long long u = 0;
  char32_t c = 0;
  const std::vector<std::string>* list = nullptr;
  bool b = false;
};

inline Arg Make(std::string_view s) { return Arg{Arg::kText, s}; }
inline Arg Make(const std::string& s) { return Arg{Arg::kText, s}; }
inline Arg Make(const char* s) { return Arg{Arg::kText, s}; }
inline Arg Make(const Error& e) { return Arg{Arg::kText, e.text()}; }
inline Arg Make(const std::vector<std::string>& l) {
  Arg a{Arg::kList, {}};
  a.list = &l;
  return a;
}
inline Arg Make(char32_t c) {
  Arg a{Arg::kChar, {}};
  a.c = c;
  return a;
}
inline Arg Make(bool b) {
  Arg a{Arg::kBool, {}};
  a.b = b;
  return a;
}
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char32_t>)
Arg Make(T v) {
  Arg a{std::is_signed_v<T> ? Arg::kInt : Arg::kUint, {}};
  if constexpr (std::is_signed_v<T>) {
    a.i = v;
  } else {
    a.u = v;
  }
  return a;
}

std::string FormatArgs(std::string_view format, const Arg* args, size_t count);

}  // namespace format_internal

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format_internal::FormatArgs(format, nullptr, 0);
  } else {
    const format_internal::Arg list[] = {format_internal::Make(args)...};
    return format_internal::FormatArgs(format, list, sizeof...(Args));
  }
}

// A size in bytes as people read it: "256 MiB", "1 MiB", "64 KiB", "1.5 GiB",
// "100 bytes" (binary units, at most one decimal).
std::string SizeText(uint64_t bytes);

// A duration as the options read it: "5m0s", "1m30s", "60s" reads "1m0s",
// "1.5s", "250ms", "2h0m0s", "0s".
std::string DurationText(std::chrono::milliseconds duration);

// An Error whose text is Format(format, args...).
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error::Of(Format(format, args...));
}

}  // namespace ferrow
