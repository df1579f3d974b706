// libFuzzer target for the iCalendar reader: any bytes must decode or fail
// with an error, never crash, leak or trip a sanitizer. Every line it drops is
// named by its number, in order, and a byte-order mark and white space in front change
// nothing. What decodes and encodes must read back to the same text, and the
// accessors must cope with whatever the reader accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// Whether every dropped line names a line of the input by its number, and
// why it was dropped.
bool DroppedLinesNamed(const std::vector<std::string>& dropped, std::string_view input) {
  size_t lines = 1;
  for (char c : input) lines += c == '\n';
  size_t last = 0;
  for (const std::string& line : dropped) {
    unsigned long number = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "ical: line %lu dropped: ical: %n", &number, &used) != 1 || used == 0) return false;
    if (number == 0 || number > lines || number <= last) return false;
    last = number;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> dropped;
  auto decoded = ferrow::ical::Decode(input, &dropped);
  if (!DroppedLinesNamed(dropped, input)) std::abort();
  // A byte-order mark and white space in front change nothing: the same
  // result, the same dropped lines.
  constexpr std::string_view kMark = "\xef\xbb\xbf";
  if (input.starts_with(kMark)) return 0;
  std::vector<std::string> dropped_after_mark;
  auto marked = ferrow::ical::Decode(std::string(kMark) + " \t" + std::string(input), &dropped_after_mark);
  if (marked.ok() != decoded.ok() || dropped_after_mark != dropped) std::abort();
  if (!decoded.ok()) {
    if (marked.error().text() != decoded.error().text()) std::abort();
    return 0;
  }
  auto marked_text = ferrow::ical::Encode(*marked.value());
  auto decoded_text = ferrow::ical::Encode(*decoded.value());
  if (marked_text.ok() != decoded_text.ok()) std::abort();
  if (marked_text.ok() && marked_text.value() != decoded_text.value()) std::abort();
  const ferrow::ical::Component& calendar = *decoded.value();
  Touch(calendar);
  for (const auto& child : calendar.children()) Touch(*child);
  auto first = ferrow::ical::Encode(calendar);
  if (!first.ok()) return 0;
  auto again = ferrow::ical::Decode(std::string_view(first.value()));
  if (!again.ok()) std::abort();
  auto second = ferrow::ical::Encode(*again.value());
  if (!second.ok() || second.value() != first.value()) std::abort();
  return 0;
}
