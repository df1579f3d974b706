#include "platform/ical/text_value.h"

namespace ferrow::ical {

Result<std::string> GetText(const Component& component, std::string_view name) {
  const Property* p = component.Prop(name);
  if (!p) return std::string();
  return std::string(p->value());
}

void SetText(Component& component, std::string_view name, std::string_view text) {
  component.RemoveProps(name);
  component.AddProp(Property(std::string(name), EscapeText(text)));
}

std::string EscapeText(std::string_view text) { return std::string(text); }

}  // namespace ferrow::ical
