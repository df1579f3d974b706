#include "platform/ical/date_time.h"

namespace ferrow::ical {

Instant ZeroInstant() { return cctz::convert(cctz::civil_second(1, 1, 1, 0, 0, 0), cctz::utc_time_zone()); }

Result<DateTime> GetDateTime(const Component& component, std::string_view name,
                             const cctz::time_zone& default_zone) {
  (void)component;
  (void)name;
  (void)default_zone;
  return DateTime{ZeroInstant(), cctz::utc_time_zone()};
}

void SetDateTime(Component& component, std::string_view name, std::chrono::system_clock::time_point t) {
  (void)component;
  (void)name;
  (void)t;
}

void SetDate(Component& component, std::string_view name, cctz::civil_day day) {
  (void)component;
  (void)name;
  (void)day;
}

}  // namespace ferrow::ical
