// The feed's own zone: a calendar that names a zone in X-WR-TIMEZONE means
// its floating times in that zone. PlaceFloatingTimes writes those times in
// the zone itself, with its definition.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include "platform/ical/ical.h"
#include "platform/log/logger.h"

namespace ferrow::sync {

// When calendar's X-WR-TIMEZONE names a zone of the system's database, gives
// every floating DATE-TIME of the events' DTSTART, DTEND, RECURRENCE-ID,
// EXDATE and RDATE that zone's TZID, makes the UNTIL of a floating start's
// RRULE a UTC instant, and adds the zone's VTIMEZONE when the calendar lacks
// it (see feed_zone.cpp). Other values are left as they are. An unknown name
// changes nothing and gives "unknown time zone %q in X-WR-TIMEZONE: floating
// times stay floating" on standard. Run before FixEvents.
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
