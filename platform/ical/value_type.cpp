#include "platform/ical/value_type.h"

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

}  // namespace

std::string_view DefaultValueType(std::string_view property_name) {
  for (const Entry& e : kTypes) {
    if (EqualFold(e.name, property_name)) return e.type;
  }
  return "TEXT";
}

}  // namespace ferrow::ical
