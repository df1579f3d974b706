#include "platform/text/error.h"

#include <cstdio>
#include <cstdlib>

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

void ResultMisused(std::string_view what, const Error& error) {
  std::fprintf(stderr, "ferrow: programming error: %.*s (error: %s)\n", static_cast<int>(what.size()), what.data(),
               error.ok() ? "none" : error.text().c_str());
  std::abort();
}

}  // namespace ferrow
