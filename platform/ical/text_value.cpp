#include "platform/ical/text_value.h"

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

void SetText(Component& component, std::string_view name, std::string_view text) {
  std::vector<Param> params;
  if (DefaultValueType(name) != "TEXT") params.push_back(Param{"VALUE", {"TEXT"}});
  Property prop(std::string(name), EscapeText(ToValidUtf8(text)), std::move(params));
  component.RemoveProps(name);
  component.AddProp(std::move(prop));
}

}  // namespace ferrow::ical
