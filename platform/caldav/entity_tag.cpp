#include "platform/caldav/entity_tag.h"

#include "platform/text/format.h"

namespace ferrow::caldav {

bool IsEntityTagValue(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == '"') return false;
  }
  return true;
}

Result<std::string> ParseEntityTag(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"' ||
      !IsEntityTagValue(text.substr(1, text.size() - 2))) {
    return Errorf("malformed entity tag %q", text);
  }
  return std::string(text.substr(1, text.size() - 2));
}

}  // namespace ferrow::caldav
