// Reading and writing a property as a date-time, and the value forms of
// dates, times, durations and periods.
#pragma once

#include <chrono>
#include <string_view>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include "platform/ical/component.h"
#include "platform/text/error.h"

namespace ferrow::ical {

// A point in time to the second; seconds, so that year 1 fits.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

struct DateTime {
  Instant instant;
  cctz::time_zone zone;
};

// Returns 0001-01-01T00:00:00 UTC.
Instant ZeroInstant();

// Reads the first property of a name:
//   absent                      the zero instant 0001-01-01T00:00:00 UTC;
//   VALUE=DATE, YYYYMMDD        midnight UTC of that day;
//   YYYYMMDDTHHMMSSZ            UTC (a TZID parameter is then ignored);
//   YYYYMMDDTHHMMSS             in the zone that TZID names, looked up in the
//                               system's time-zone database, or in the default
//                               zone when there is no TZID.
// The value type is the first VALUE, DATE-TIME when there is none. Any other
// type, a value that does not fit its form, or a zone that cannot be found is
// an error. The zone returned is the value's own: the TZID zone, UTC for the
// "Z" form, a DATE or an absent property, the default zone for floating times.
Result<DateTime> GetDateTime(const Component& component, std::string_view name,
                             const cctz::time_zone& default_zone);
// SetDateTime writes the UTC form (fractions of a second cut off) and SetDate
// writes VALUE=DATE with eight digits; both replace every property of that
// name.
void SetDateTime(Component& component, std::string_view name,
                 std::chrono::system_clock::time_point t);
void SetDate(Component& component, std::string_view name, cctz::civil_day day);

// Looks a zone up in the system's time-zone database. Names that would leave
// the database (absolute paths, "..") are refused.
bool LoadZone(std::string_view name, cctz::time_zone* zone);

// The value forms themselves, each one element of a value (no commas):
//   DATE       YYYYMMDD, a real day;
//   DATE-TIME  YYYYMMDDTHHMMSS with an optional "Z" (utc set), a real day and
//              time (second 60 rolls over);
//   DURATION   [+-]P then nW, or nD with an optional T part, or a T part
//              alone (nH, nM, nS in this order, at least one);
//   PERIOD     a DATE-TIME, "/", then a DATE-TIME or a positive DURATION.
bool ParseDate(std::string_view value, cctz::civil_day* day);
bool ParseDateTime(std::string_view value, cctz::civil_second* local, bool* utc);

// A duration as its nominal days (weeks count seven) and exact seconds, each
// with the value's sign.
struct Duration {
  long long days = 0;
  long long seconds = 0;
  bool operator==(const Duration&) const = default;
};
bool ParseDuration(std::string_view value, Duration* duration);
bool ValidPeriod(std::string_view value);

// Whether one element of a value fits the form of its value type; types other
// than the four above always fit.
bool ValidTimeValue(std::string_view type, std::string_view element);

}  // namespace ferrow::ical
