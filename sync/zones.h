// Zone names: which zones an event names (TZID parameters) and which a
// calendar defines (its VTIMEZONEs), both read as the same text, so that a
// definition whose TZID is escaped ("Club\, Time") is found for the
// parameter that names it (TZID="Club, Time").
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ical/ical.h"

namespace ferrow::sync {

// A VTIMEZONE's TZID value as the text it stands for: it is TEXT, and a
// TZID parameter names the zone by that text (a name holding a comma is
// written "\," in the property and quoted in the parameter).
std::string ZoneName(std::string_view value);

// The names of the VTIMEZONEs directly under calendar.
using ZoneNames = std::set<std::string, std::less<>>;
ZoneNames DefinedZones(const ical::Component& calendar);

// Calls each with every TZID parameter value of the properties of component
// and of the components nested in it, until each returns false.
void ForEachZoneNamed(const ical::Component& component, const std::function<bool(std::string_view)>& each);

// Whether some VEVENT directly under calendar names a zone that calendar
// does not define. Costs nothing beyond a walk of the events when they name
// no zone.
bool UsesUndefinedZone(const ical::Component& calendar);

// Whether the events name a zone, and every zone they name is in defined.
bool DefinesEveryZoneNamed(const std::vector<std::shared_ptr<ical::Component>>& events, const ZoneNames& defined);

}  // namespace ferrow::sync
