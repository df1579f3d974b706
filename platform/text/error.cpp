#include "platform/text/error.h"

namespace ferrow {

const std::string& Error::text() const {
  static const std::string empty;
  return text_ ? *text_ : empty;
}

Error Error::Combine(const std::vector<Error>& members) {
  std::string joined;
  bool any = false;
  for (const Error& m : members) {
    if (m.ok()) continue;
    if (any) joined += '\n';
    joined += m.text();
    any = true;
  }
  return any ? Error(std::move(joined)) : Error();
}

}  // namespace ferrow
