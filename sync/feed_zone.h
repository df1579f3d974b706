// The feed's own zone: a calendar that names a zone in X-WR-TIMEZONE (Google
// Calendar's exports, and many feeds after them) means its floating times in
// that zone, and the calendar programs that import such a feed read them so.
// A stored object has no calendar of its own to carry that property, so the
// floating times are written in the zone itself, with its definition.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include "platform/ical/ical.h"
#include "platform/log/logger.h"

namespace ferrow::sync {

// When calendar's X-WR-TIMEZONE names a zone of the system's database, every
// floating DATE-TIME of the events' DTSTART, DTEND, RECURRENCE-ID, EXDATE and
// RDATE gets TZID with that name (a list of floating and other times: the
// floating ones written as their UTC instants instead), the UNTIL of the
// RRULE of an event whose start was floating becomes its UTC instant (RFC
// 5545 wants it so beside a zoned start), and, when the calendar holds no
// VTIMEZONE of that name, ZoneDefinition's is added to its children for the
// years of those times. DATE values, UTC times and times with a TZID stay
// as they are. A name the system does not know changes nothing and gives
// "unknown time zone %q in X-WR-TIMEZONE: floating times stay floating" on
// standard. Run before FixEvents, which would float UTC exceptions of a
// floating start.
void PlaceFloatingTimes(ical::Component& calendar, const std::vector<std::shared_ptr<ical::Component>>& events,
                        log::Logger& standard);

// A VTIMEZONE of a zone of the system's database, TZID name: an observance at
// the start of year from with the offset then, and one per transition up to
// the end of year to, each STANDARD or DAYLIGHT with DTSTART (the wall time
// of the transition in the offset before it), TZOFFSETFROM, TZOFFSETTO and
// TZNAME, the plain form every reader takes.
std::shared_ptr<ical::Component> ZoneDefinition(std::string_view name, const cctz::time_zone& zone,
                                                cctz::civil_year from, cctz::civil_year to);

}  // namespace ferrow::sync
