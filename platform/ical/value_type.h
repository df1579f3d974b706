// The default value type of each property that RFC 5545 (and RFC 7986)
// define, such as "URI" for URL and "INTEGER" for SEQUENCE. Properties that
// neither defines (X- names among them) count as "TEXT".
#pragma once

#include <string_view>

namespace ferrow::ical {

// The upper-case default value type of a property name (any case).
std::string_view DefaultValueType(std::string_view property_name);

}  // namespace ferrow::ical
