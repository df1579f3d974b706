// The iCalendar writer. It checks each component just before writing it (the
// component first, then its children in order, depth first) and stops at the
// first failed check:
//   VCALENDAR  at least one child; exactly one PRODID and VERSION; at most one
//              CALSCALE, METHOD, UID, LAST-MODIFIED, URL, REFRESH-INTERVAL,
//              SOURCE, COLOR;
//   VEVENT     only VALARM children; not both DTEND and DURATION; exactly one
//              DTSTAMP, then UID; at most one of DTSTART ... COLOR.
// The text: BEGIN, the properties grouped by name in ascending byte order
// (stored order within a name), the children, END. Parameters in ascending
// byte order of their names, values joined by ",", quoted when they hold ";",
// ":" or ","; a parameter value with a double quote, or a property value with
// CR or LF, is an error. Every line ends with CRLF and is never folded.
#pragma once

#include <string>

#include "platform/ical/component.h"
#include "platform/text/error.h"

namespace ferrow::ical {

Result<std::string> Encode(const Component& calendar);

}  // namespace ferrow::ical
