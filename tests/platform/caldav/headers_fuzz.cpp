// libFuzzer target for the entity tags a CalDAV server sends (getetag): any
// text must parse or fail with an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/caldav/entity_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ferrow::caldav::ParseEntityTag(text);
  return 0;
}
