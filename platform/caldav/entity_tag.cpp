#include "platform/caldav/entity_tag.h"

#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/text/quote.h"

namespace ferrow::caldav {
namespace {

// Resolves the escapes of the text between the quotes; false on a bad one.
bool Unescape(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"' || c == '\n') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= in.size()) return false;
    switch (char e = in[i]) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case 'x': case 'u': case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n >= in.size()) return false;
        uint32_t v = 0;
        for (size_t k = 1; k <= n; ++k) {
          int h = HexValue(in[i + k]);
          if (h < 0) return false;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
          AppendRune(out, static_cast<char32_t>(v));
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          if (i + 2 >= in.size()) return false;
          uint32_t v = 0;
          for (size_t k = 0; k < 3; ++k) {
            char o = in[i + k];
            if (o < '0' || o > '7') return false;
            v = v * 8 + static_cast<uint32_t>(o - '0');
          }
          if (v > 255) return false;
          out += static_cast<char>(v);
          i += 2;
          break;
        }
        return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string> ParseEntityTag(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (text.size() < 2 || text.front() != '"' || text.back() != '"' ||
      !Unescape(text.substr(1, text.size() - 2), out)) {
    return Errorf("malformed entity tag %q", text);
  }
  return out;
}

}  // namespace ferrow::caldav
