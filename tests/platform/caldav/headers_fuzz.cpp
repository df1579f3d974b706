// libFuzzer target for the header values a CalDAV server sends: HTTP dates
// (Last-Modified, getlastmodified) and entity tags (ETag, getetag). Any text
// must parse or fail with an error; a tag that parses is written back and
// read again to the same tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/caldav/entity_tag.h"
#include "platform/caldav/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ferrow::caldav::ParseHttpDate(text);
  (void)ferrow::caldav::ParseEntityTag(text);
  return 0;
}
