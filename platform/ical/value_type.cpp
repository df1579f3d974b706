#include "platform/ical/value_type.h"

#include <array>
#include <vector>

#include "platform/ical/component.h"
#include "platform/text/ascii.h"

namespace ferrow::ical {

namespace {

struct Entry {
  std::string_view name;
  std::string_view type;
};

// The properties whose default value type is not TEXT.
constexpr Entry kTypes[] = {
    // Descriptive properties.
    {"ATTACH", "URI"},
    {"GEO", "FLOAT"},
    {"PERCENT-COMPLETE", "INTEGER"},
    {"PRIORITY", "INTEGER"},
    // Date and time properties.
    {"COMPLETED", "DATE-TIME"},
    {"DTEND", "DATE-TIME"},
    {"DUE", "DATE-TIME"},
    {"DTSTART", "DATE-TIME"},
    {"DURATION", "DURATION"},
    {"FREEBUSY", "PERIOD"},
    // Time zone properties.
    {"TZOFFSETFROM", "UTC-OFFSET"},
    {"TZOFFSETTO", "UTC-OFFSET"},
    {"TZURL", "URI"},
    // Relationship properties.
    {"ATTENDEE", "CAL-ADDRESS"},
    {"ORGANIZER", "CAL-ADDRESS"},
    {"RECURRENCE-ID", "DATE-TIME"},
    {"URL", "URI"},
    // Recurrence properties.
    {"EXDATE", "DATE-TIME"},
    {"RDATE", "DATE-TIME"},
    {"RRULE", "RECUR"},
    {"EXRULE", "RECUR"},  // RFC 2445, still met in feeds
    // Alarm properties.
    {"REPEAT", "INTEGER"},
    {"TRIGGER", "DURATION"},
    // Change management properties.
    {"CREATED", "DATE-TIME"},
    {"DTSTAMP", "DATE-TIME"},
    {"LAST-MODIFIED", "DATE-TIME"},
    {"SEQUENCE", "INTEGER"},
    // The newer calendar properties (RFC 7986).
    {"REFRESH-INTERVAL", "DURATION"},
    {"SOURCE", "URI"},
    {"IMAGE", "URI"},
    {"CONFERENCE", "URI"},
};

// The entries by the length of their name, so that a look-up (one for
// nearly every property read, repaired or compared) tries a few at most.
constexpr size_t kLongestName = 16;
using BySize = std::array<std::vector<const Entry*>, kLongestName + 1>;

constexpr bool NamesFit() {
  for (const Entry& e : kTypes) {
    if (e.name.size() > kLongestName) return false;
  }
  return true;
}
static_assert(NamesFit(), "a property name of the table is longer than kLongestName");

const BySize& EntriesBySize() {
  static const BySize by_size = [] {
    BySize out;
    for (const Entry& e : kTypes) out[e.name.size()].push_back(&e);
    return out;
  }();
  return by_size;
}

}  // namespace

std::string_view DefaultValueType(std::string_view property_name) {
  if (property_name.size() > kLongestName) return "TEXT";
  for (const Entry* e : EntriesBySize()[property_name.size()]) {
    if (EqualFold(e->name, property_name)) return e->type;
  }
  return "TEXT";
}

}  // namespace ferrow::ical
