#include "platform/ical/text_value.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/ical/value_type.h"
#include "platform/text/format.h"
#include "platform/text/quote.h"

namespace ferrow::ical {

Result<std::string> GetText(const Component& component, std::string_view name) {
  const Property* p = component.Prop(name);
  if (p == nullptr) return std::string();
  std::string_view type = p->Param("VALUE");
  if (!type.empty() && type != "TEXT") {
    return Errorf("ical: expected value type TEXT, got %q", type);
  }
  // The first element of the comma-separated list; escapes are checked to the
  // end of the value.
  std::string_view v = p->value();
  std::string out;
  bool done = false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == ',') {
      done = true;
      continue;
    }
    if (c != '\\') {
      if (!done) out += c;
      continue;
    }
    if (i + 1 == v.size()) return Error::Of("ical: malformed text: backslash at the end of the value");
    char e = v[++i];
    switch (e) {
      case '\\':
      case ';':
      case ',':
        if (!done) out += e;
        break;
      case 'n':
      case 'N':
        if (!done) out += '\n';
        break;
      default:
        return Errorf("ical: malformed text: invalid escape sequence %q", v.substr(i - 1, 2));
    }
  }
  return out;
}

std::vector<std::string> TextElements(std::string_view value) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ',') {
      out.emplace_back();
    } else if (c != '\\' || i + 1 == value.size()) {
      out.back() += c;
    } else {
      const char e = value[++i];
      if (e == 'n' || e == 'N') {
        out.back() += '\n';
      } else if (e == '\\' || e == ';' || e == ',') {
        out.back() += e;
      } else {
        out.back() += c;
        out.back() += e;
      }
    }
  }
  return out;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      default: out += c; break;
    }
  }
  return out;
}

namespace {

bool IsControl(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }

// Whether the eight bytes at p are all in 0x20 to 0x7E.
bool AllPlainAscii(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const uint64_t high = w & kHigh;                     // 0x80 and above
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;  // below 0x20 (of bytes below 0x80)
  const uint64_t del = w ^ (kOnes * 0x7f);
  const uint64_t is_del = (del - kOnes) & ~del & kHigh;  // 0x7F
  return (high | below_space | is_del) == 0;
}

}  // namespace

bool NeedsCleaning(std::string_view text) {
  while (!text.empty()) {
    // Eight bytes at once while none is a control, DEL or part of a
    // multibyte sequence (a tab among them takes the byte-wise way).
    if (text.size() >= 8 && AllPlainAscii(text.data())) {
      text.remove_prefix(8);
      continue;
    }
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      if (IsControl(text[0])) return true;
      text.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(text);
    if (!r.valid) return true;
    text.remove_prefix(r.size);
  }
  return false;
}

std::string CleanText(std::string_view text) {
  if (!NeedsCleaning(text)) return std::string(text);
  std::string valid = ToValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    if (IsControl(c)) {
      out += "\xef\xbf\xbd";
    } else {
      out += c;
    }
  }
  return out;
}

void SetText(Component& component, std::string_view name, std::string_view text) {
  std::vector<Param> params;
  if (DefaultValueType(name) != "TEXT") params.push_back(Param{"VALUE", {"TEXT"}});
  Property prop(std::string(name), EscapeText(ToValidUtf8(text)), std::move(params));
  component.RemoveProps(name);
  component.AddProp(std::move(prop));
}

}  // namespace ferrow::ical
