// The iCalendar writer. Encode checks each component just before writing it
// (the component first, then its children in order, depth first) and stops at
// the first failed check:
//   VCALENDAR  at least one child; exactly one PRODID and VERSION; at most one
//              CALSCALE, METHOD, UID, LAST-MODIFIED, URL, REFRESH-INTERVAL,
//              SOURCE, COLOR;
//   VEVENT     only VALARM children; not both DTEND and DURATION; exactly one
//              DTSTAMP, then UID; at most one of DTSTART ... COLOR.
// The text: BEGIN, the properties grouped by name in ascending byte order
// (stored order within a name), the children, END; every line ends with CRLF
// and is never folded. A parameter value with a double quote, or a property
// value with CR or LF, is an error (parameters: see encoder.cpp).
#pragma once

#include <string>

#include "platform/ical/component.h"
#include "platform/text/error.h"

namespace ferrow::ical {

Result<std::string> Encode(const Component& calendar);

}  // namespace ferrow::ical
