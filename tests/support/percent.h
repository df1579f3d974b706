// Percent-decoding for test servers and readers: every "%XX" with two
// hexadecimal digits becomes its byte; anything else, a malformed escape
// among it, stays as it is.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/ascii.h"

namespace ferrow::testing {

inline std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
      out += static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace ferrow::testing
