// libFuzzer target for the headers a CalDAV server sends: the entity tags
// (getetag) and the challenges of WWW-Authenticate. Any text must parse or
// fail with an error, and pick a login scheme or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/caldav/entity_tag.h"
#include "platform/http/auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ferrow::caldav::ParseEntityTag(text);
  for (const ferrow::http::Challenge& c : ferrow::http::ParseChallenges(text)) {
    if (c.scheme.empty()) std::abort();  // every challenge has its scheme
  }
  (void)ferrow::http::PickScheme({{"WWW-Authenticate", std::string(text)}});
  return 0;
}
