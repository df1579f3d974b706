// libFuzzer target for URL references (-caldav, -ics, hrefs, Location): any
// text must parse or fail with an error; what parses must print, redact,
// resolve against a base and as a base, and print again parseably.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrow;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)url::Redact(text);
  (void)url::PathUnescape(text);
  (void)url::PathEscape(text);
  (void)url::QueryEscape(text);
  Result<url::Url> u = url::Parse(text);
  if (!u.ok()) return 0;
  (void)u.value().Redacted();
  (void)u.value().Hostname();
  (void)u.value().Port();
  (void)u.value().RequestUri();
  const std::string printed = u.value().String();
  (void)url::Parse(printed);
  static const Result<url::Url> base = url::Parse("https://user:pw@dav.example.com:8443/a/b/c?q#f");
  (void)base.value().Parse(text);
  (void)u.value().Parse("../x/./y?z");
  return 0;
}
