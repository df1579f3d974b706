#include "platform/oauth/json_object.h"

#include "platform/text/format.h"

namespace ferrow::oauth {
namespace {

constexpr int kMostNesting = 32;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<std::map<std::string, std::string>> Object() {
    std::map<std::string, std::string> out;
    Space();
    if (!Take('{')) return Fail();
    Space();
    if (Take('}')) return End(std::move(out));
    for (;;) {
      Space();
      std::string name;
      if (!String(&name)) return Fail();
      Space();
      if (!Take(':')) return Fail();
      Space();
      std::string value;
      if (!Value(&value, 1)) return Fail();
      out.try_emplace(std::move(name), std::move(value));
      Space();
      if (Take('}')) return End(std::move(out));
      if (!Take(',')) return Fail();
    }
  }

 private:
  Result<std::map<std::string, std::string>> End(std::map<std::string, std::string> out) {
    Space();
    if (at_ != text_.size()) return Fail();
    return out;
  }
  Error Fail() const { return Errorf("invalid JSON at byte %d", at_); }

  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Space() {
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
  }
  bool Word(std::string_view word, std::string* out) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    *out = std::string(word);
    return true;
  }

  bool Value(std::string* out, int depth) {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return String(out);
    if (c == 't') return Word("true", out);
    if (c == 'f') return Word("false", out);
    if (c == 'n') return Word("null", out);
    if (c == '{' || c == '[') {
      out->clear();
      return Nested(depth);
    }
    return Number(out);
  }

  // An object or array, checked and dropped.
  bool Nested(int depth) {
    if (depth > kMostNesting) return false;
    const char close = text_[at_] == '{' ? '}' : ']';
    const bool object = close == '}';
    ++at_;
    Space();
    if (Take(close)) return true;
    for (;;) {
      Space();
      std::string scratch;
      if (object) {
        if (!String(&scratch)) return false;
        Space();
        if (!Take(':')) return false;
        Space();
      }
      if (!Value(&scratch, depth + 1)) return false;
      Space();
      if (Take(close)) return true;
      if (!Take(',')) return false;
    }
  }

  bool Number(std::string* out) {
    const size_t start = at_;
    Take('-');
    const size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == digits) return false;
    if (Take('.')) {
      const size_t fraction = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == fraction) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (!Take('+')) Take('-');
      const size_t exponent = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == exponent) return false;
    }
    *out = std::string(text_.substr(start, at_ - start));
    return true;
  }

  bool Hex4(unsigned* v) {
    if (at_ + 4 > text_.size()) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      *v <<= 4;
      if (c >= '0' && c <= '9') {
        *v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        *v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        *v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void Utf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | cp >> 6);
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | cp >> 12);
      *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | cp >> 18);
      *out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool String(std::string* out) {
    if (!Take('"')) return false;
    out->clear();
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': *out += e; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            const size_t back = at_;
            at_ += 2;
            unsigned low = 0;
            if (Hex4(&low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = back;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
          Utf8(cp, out);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

Result<std::map<std::string, std::string>> ParseJsonObject(std::string_view text) { return Reader(text).Object(); }

}  // namespace ferrow::oauth
