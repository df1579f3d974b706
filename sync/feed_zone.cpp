#include "sync/feed_zone.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "sync/repair.h"

namespace ferrow::sync {
namespace {

constexpr std::string_view kTimeForm = "%Y%m%dT%H%M%S";

// "+HHMM", or "+HHMMSS" with seconds.
std::string OffsetText(int seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  seconds = std::abs(seconds);
  char out[32];
  if (seconds % 60 != 0) {
    std::snprintf(out, sizeof out, "%c%02d%02d%02d", sign, seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(out, sizeof out, "%c%02d%02d", sign, seconds / 3600, seconds / 60 % 60);
  }
  return out;
}

std::string CivilText(const cctz::civil_second& at) {
  char out[64];
  std::snprintf(out, sizeof out, "%04d%02d%02dT%02d%02d%02d", static_cast<int>(at.year()), at.month(), at.day(),
                at.hour(), at.minute(), at.second());
  return out;
}

std::shared_ptr<ical::Component> Observance(const cctz::time_zone::absolute_lookup& after, int offset_before,
                                            const cctz::civil_second& start) {
  std::shared_ptr<ical::Component> observance = ical::Component::Make(after.is_dst ? "DAYLIGHT" : "STANDARD");
  observance->AddProp(ical::Property("DTSTART", CivilText(start)));
  observance->AddProp(ical::Property("TZOFFSETFROM", OffsetText(offset_before)));
  observance->AddProp(ical::Property("TZOFFSETTO", OffsetText(after.offset)));
  if (after.abbr != nullptr && *after.abbr != '\0') ical::SetText(*observance, "TZNAME", after.abbr);
  return observance;
}

// The years the moved times lie in, to define the zone for.
struct Years {
  cctz::civil_year first{9999}, last{0};
  void Add(const cctz::civil_second& at) {
    first = std::min(first, cctz::civil_year(at));
    last = std::max(last, cctz::civil_year(at));
  }
};

// Places the floating times of one property in zone; whether it changed.
bool Place(ical::Property& prop, std::string_view name, const cctz::time_zone& zone, Years& years) {
  if (!prop.Param("TZID").empty()) return false;
  const std::string_view type = prop.Param("VALUE");
  if (!type.empty() && !EqualFold(type, "DATE-TIME")) return false;
  std::vector<std::string_view> elements = ValueElements(prop.value());
  std::vector<cctz::civil_second> locals;
  size_t floating = 0;
  for (std::string_view element : elements) {
    cctz::civil_second local;
    bool utc = false;
    if (!ical::ParseDateTime(element, &local, &utc)) return false;  // left for the time check
    locals.push_back(local);
    floating += !utc;
  }
  if (floating == 0) return false;
  for (size_t i = 0; i < locals.size(); ++i) years.Add(locals[i]);
  if (floating == elements.size()) {
    std::vector<ical::Param> params = prop.params();
    params.push_back(ical::Param{"TZID", {std::string(name)}});
    prop = ical::Property(std::string(prop.name()), std::string(prop.value()), std::move(params));
    return true;
  }
  std::string value;
  for (size_t i = 0; i < elements.size(); ++i) {
    value += i == 0 ? "" : ",";
    if (elements[i].ends_with('Z') || elements[i].ends_with('z')) {
      value += elements[i];
    } else {
      value += cctz::format(std::string(kTimeForm) + "Z", cctz::convert(locals[i], zone), cctz::utc_time_zone());
    }
  }
  prop = ical::Property(std::string(prop.name()), std::move(value), prop.params());
  return true;
}

// A floating UNTIL of an RRULE as its UTC instant.
void UntilInUtc(ical::Property& rule, const cctz::time_zone& zone) {
  std::string value(rule.value());
  std::string upper = ToUpper(value);
  size_t at = upper.find("UNTIL=");
  if (at == std::string::npos) return;
  at += 6;
  size_t end = std::min(value.find(';', at), value.size());
  cctz::civil_second local;
  bool utc = false;
  if (!ical::ParseDateTime(std::string_view(value).substr(at, end - at), &local, &utc) || utc) return;
  value.replace(at, end - at,
                cctz::format(std::string(kTimeForm) + "Z", cctz::convert(local, zone), cctz::utc_time_zone()));
  rule = ical::Property(std::string(rule.name()), std::move(value), rule.params());
}

}  // namespace

std::shared_ptr<ical::Component> ZoneDefinition(std::string_view name, const cctz::time_zone& zone,
                                                cctz::civil_year from, cctz::civil_year to) {
  std::shared_ptr<ical::Component> definition = ical::Component::Make("VTIMEZONE");
  ical::SetText(*definition, "TZID", name);
  const cctz::civil_second begin(from);
  auto at = cctz::convert(begin, zone);
  const cctz::time_zone::absolute_lookup first = zone.lookup(at);
  definition->children().push_back(Observance(first, first.offset, begin));
  const auto end = cctz::convert(cctz::civil_second(to + 1), zone);
  cctz::time_zone::civil_transition transition;
  // Bounded by the years asked for (and by the zone's last transition).
  while (zone.next_transition(at, &transition)) {
    const cctz::time_zone::civil_lookup to_civil = zone.lookup(transition.to);
    at = to_civil.kind == cctz::time_zone::civil_lookup::UNIQUE ? to_civil.pre : to_civil.trans;
    if (at >= end) break;
    const int before = zone.lookup(at - std::chrono::seconds(1)).offset;
    definition->children().push_back(Observance(zone.lookup(at), before, transition.from));
  }
  return definition;
}

// Google Calendar's exports, and many feeds after them, name their zone in
// X-WR-TIMEZONE, and the calendar programs that import such a feed read its
// floating times in that zone. A stored object has no calendar of its own to
// carry that property, so the times are written in the zone itself.
//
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
// standard. It runs before FixEvents, which would float UTC exceptions of a
// floating start.
void PlaceFloatingTimes(ical::Component& calendar, const std::vector<std::shared_ptr<ical::Component>>& events,
                        log::Logger& standard) {
  if (calendar.Prop("X-WR-TIMEZONE") == nullptr) return;
  Result<std::string> named = ical::GetText(calendar, "X-WR-TIMEZONE");
  if (!named.ok()) return;
  const std::string name(Trim(named.value()));
  if (name.empty()) return;
  cctz::time_zone zone;
  if (!ical::LoadZone(name, &zone)) {
    standard.Printf("unknown time zone %q in X-WR-TIMEZONE: floating times stay floating", name);
    return;
  }
  Years years;
  bool unbounded = false;
  for (const std::shared_ptr<ical::Component>& event : events) {
    bool floating_start = false;
    for (ical::Property& prop : event->props()) {
      const std::string_view prop_name = prop.name();
      if (prop_name != "DTSTART" && prop_name != "DTEND" && prop_name != "RECURRENCE-ID" && prop_name != "EXDATE" &&
          prop_name != "RDATE") {
        continue;
      }
      const bool placed = Place(prop, name, zone, years);
      if (prop_name == "DTSTART") floating_start = placed;
    }
    if (!floating_start) continue;
    for (ical::Property& prop : event->props()) {
      if (prop.name() != "RRULE") continue;
      UntilInUtc(prop, zone);
      const std::string rule = ToUpper(prop.value());
      unbounded = unbounded || (rule.find("UNTIL=") == std::string::npos && rule.find("COUNT=") == std::string::npos);
    }
  }
  if (years.last < years.first) return;  // nothing floating
  for (const auto& child : calendar.children()) {
    if (child->name() != "VTIMEZONE") continue;
    Result<std::string> tzid = ical::GetText(*child, "TZID");
    if (tzid.ok() && tzid.value() == name) return;  // the feed defines it
  }
  // A series without end is defined for ten years more.
  const cctz::civil_year last = years.last + (unbounded ? 10 : 1);
  calendar.children().push_back(ZoneDefinition(name, zone, years.first - 1, last));
}

}  // namespace ferrow::sync
