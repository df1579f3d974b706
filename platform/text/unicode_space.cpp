#include "platform/text/unicode_space.h"

#include "platform/text/quote.h"

namespace ferrow {

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0;
  size_t end = 0;  // end of the last non-space character
  bool seen = false;
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s.substr(i));
    bool space = r.valid && IsUnicodeSpace(r.rune);
    if (!space) {
      if (!seen) begin = i;
      seen = true;
      end = i + r.size;
    }
    i += r.size;
  }
  return seen ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace ferrow
