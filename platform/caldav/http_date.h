// HTTP dates (RFC 9110 section 5.6.7) in their three forms:
//   Sun, 06 Nov 1994 08:49:37 GMT    the preferred fixed-length form
//   Sunday, 06-Nov-94 08:49:37 GMT   the obsolete RFC 850 form
//   Sun Nov  6 08:49:37 1994         the asctime form
// All are UTC. A two-digit year below 70 is taken as 20YY, else 19YY.
// Anything else fails with `invalid HTTP date "TEXT"`.
#pragma once

#include <string_view>

#include "platform/ical/date_time.h"
#include "platform/text/error.h"

namespace ferrow::caldav {

Result<ical::Instant> ParseHttpDate(std::string_view text);

}  // namespace ferrow::caldav
