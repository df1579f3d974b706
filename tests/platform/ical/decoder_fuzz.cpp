// libFuzzer target for the iCalendar reader: any bytes must decode or fail
// with an error, never crash, leak or trip a sanitizer. What decodes and
// encodes must read back to the same text, and the accessors must cope with
// whatever the reader accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ical/ical.h"

namespace {

void Touch(const ferrow::ical::Component& c) {
  (void)ferrow::ical::GetText(c, "UID");
  (void)ferrow::ical::GetText(c, "SUMMARY");
  (void)ferrow::ical::GetDateTime(c, "DTSTART", cctz::utc_time_zone());
  (void)ferrow::ical::GetDateTime(c, "LAST-MODIFIED", cctz::utc_time_zone());
  for (const ferrow::ical::Property& p : c.props()) {
    (void)p.Param("VALUE");
    (void)p.params();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = ferrow::ical::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded.ok()) return 0;
  const ferrow::ical::Component& calendar = *decoded.value;
  Touch(calendar);
  for (const auto& child : calendar.children()) Touch(*child);
  auto first = ferrow::ical::Encode(calendar);
  if (!first.ok()) return 0;
  auto again = ferrow::ical::Decode(std::string_view(first.value));
  if (!again.ok()) std::abort();
  auto second = ferrow::ical::Encode(*again.value);
  if (!second.ok() || second.value != first.value) std::abort();
  return 0;
}
