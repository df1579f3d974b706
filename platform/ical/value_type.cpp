#include "platform/ical/value_type.h"

namespace ferrow::ical {

std::string_view DefaultValueType(std::string_view property_name) {
  (void)property_name;
  return "TEXT";
}

}  // namespace ferrow::ical
