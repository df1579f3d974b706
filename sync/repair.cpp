#include "sync/repair.h"

#include <cctz/civil_time.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "build_config.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/text/quote.h"
#include "sync/equal.h"

namespace ferrow::sync {
namespace {

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

bool IsTextList(std::string_view name) { return name == "CATEGORIES" || name == "RESOURCES"; }

// A raw TEXT value made valid TEXT with its valid escapes kept (see
// FixEvent); in a list the bare commas stay as separators.
std::string MendText(std::string_view raw, bool list) {
  // Most values hold nothing to escape: they are only cleaned.
  if (std::none_of(raw.begin(), raw.end(), [list](char c) { return c == '\\' || c == ';' || (c == ',' && !list); })) {
    return ical::CleanText(raw);
  }
  std::string value = ical::CleanText(raw);
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\':
        if (i + 1 < value.size()) {
          char next = value[i + 1];
          if (next == '\\' || next == ',' || next == ';' || next == 'n' || next == 'N') {
            out += c;
            out += next;
            ++i;
            break;
          }
        }
        out += "\\\\";
        break;
      case ',':
        if (!list) out += '\\';
        out += c;
        break;
      case ';':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool OnlyDates(std::string_view value) {
  cctz::civil_day day;
  for (std::string_view element : ValueElements(value)) {
    if (!ical::ParseDate(element, &day)) return false;
  }
  return true;
}

// Whether a VALUE parameter names a value type: a standard or experimental
// name, letters, digits and "-".
bool IsTypeName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsAlnum(c) && c != '-') return false;
  }
  return true;
}

// The property without a VALUE parameter that names no type (Proton
// Calendar writes the value itself there): the property's own type holds.
ical::Property WithoutBogusType(ical::Property prop) {
  const std::string_view declared = prop.Param("VALUE");
  if (declared.empty() || IsTypeName(declared)) return prop;
  std::vector<ical::Param> params;
  for (const ical::Param& param : prop.params()) {
    if (!EqualFold(param.name, "VALUE")) params.push_back(param);
  }
  return ical::Property(std::string(prop.name()), std::string(prop.value()), std::move(params));
}

// The property's value type: its VALUE parameter, else its default.
std::string ValueType(const ical::Property& prop) {
  std::string type = ToUpper(prop.Param("VALUE"));
  return type.empty() ? std::string(ical::DefaultValueType(prop.name())) : type;
}

// The property as it is to be written, or nothing when it is to be dropped.
std::optional<ical::Property> Mend(ical::Property given) {
  ical::Property prop = WithoutBogusType(std::move(given));
  std::string_view value = prop.value();
  if (IsBlank(value)) return std::nullopt;
  const std::string type = ValueType(prop);
  std::string mended;
  bool value_dirty = false;
  if (type == "TEXT" && prop.name() != "REQUEST-STATUS") {
    mended = MendText(value, IsTextList(prop.name()));
    value_dirty = mended != value;
  } else if (ical::NeedsCleaning(value)) {
    mended = ical::CleanText(value);
    value_dirty = true;
  }
  bool add_date = prop.Param("VALUE").empty() && type == "DATE-TIME" && OnlyDates(value);
  // An attendee's RSVP written out at its default: SOGo stores a missing one
  // as RSVP=TRUE.
  bool add_rsvp = prop.name() == "ATTENDEE" && prop.Param("RSVP").empty();
  bool params_dirty = add_date || add_rsvp;
  std::vector<ical::ParamValue> values;
  prop.ParamValues(&values);
  for (const ical::ParamValue& v : values) params_dirty = params_dirty || ical::NeedsCleaning(v.value);
  if (!value_dirty && !params_dirty) return prop;
  if (!value_dirty) mended = std::string(value);
  std::vector<ical::Param> params = prop.params();
  for (ical::Param& param : params) {
    for (std::string& v : param.values) v = ical::CleanText(v);
  }
  if (add_date) params.push_back(ical::Param{"VALUE", {"DATE"}});
  if (add_rsvp) params.push_back(ical::Param{"RSVP", {"FALSE"}});
  return ical::Property(std::string(prop.name()), std::move(mended), std::move(params));
}

// Mends the properties of a component and of the components nested in it;
// a property line that repeats an earlier one of the component is dropped.
void MendAll(ical::Component& root) {
  std::unordered_set<std::string> lines;
  std::vector<ical::ParamValue> values;
  ical::ForEachComponent(root, [&](ical::Component& component) {
    std::vector<ical::Property>& props = component.props();
    std::vector<ical::Property> kept;
    kept.reserve(props.size());
    lines.clear();
    for (ical::Property& prop : props) {
      std::optional<ical::Property> mended = Mend(std::move(prop));
      if (!mended) continue;
      std::string line(mended->name());
      mended->ParamValues(&values);
      for (const ical::ParamValue& v : values) {
        line += v.first ? ";" + std::string(v.name) + "=" : ",";
        line += v.value;
      }
      line += ':';
      line += mended->value();
      if (lines.insert(std::move(line)).second) kept.push_back(std::move(*mended));
    }
    props = std::move(kept);
    return true;
  });
}

// The first time value of the component or of those nested in it that does
// not fit its form.
Error CheckTimes(const ical::Component& root) {
  Error error;
  ical::ForEachComponent(root, [&](const ical::Component& component) {
    for (const ical::Property& prop : component.props()) {
      const std::string type = ValueType(prop);
      if (type != "DATE" && type != "DATE-TIME" && type != "PERIOD" && type != "DURATION") continue;
      for (std::string_view element : ValueElements(prop.value())) {
        if (!ical::ValidTimeValue(type, element)) {
          error = Errorf("ical: malformed %s value %q in %q", type, element, prop.name());
          return false;
        }
      }
    }
    return true;
  });
  return error;
}

bool IsFloatingDateTime(std::string_view value) {
  cctz::civil_second local;
  bool utc = false;
  return ical::ParseDateTime(value, &local, &utc) && !utc;
}

// With a floating start, the UTC times of EXDATE and RDATE as the same wall
// times, floating: a floating time is read as that wall time in UTC, and
// servers refuse to compare a floating start with UTC exceptions.
void FloatLikeTheStart(ical::Component& event) {
  const ical::Property* start = event.Prop("DTSTART");
  if (start == nullptr || !start->Param("TZID").empty() || ValueType(*start) != "DATE-TIME" ||
      !IsFloatingDateTime(start->value())) {
    return;
  }
  for (ical::Property& prop : event.props()) {
    if ((prop.name() != "EXDATE" && prop.name() != "RDATE") || ValueType(prop) != "DATE-TIME" ||
        !prop.Param("TZID").empty()) {
      continue;
    }
    std::string floating;
    bool changed = false;
    for (std::string_view element : ValueElements(prop.value())) {
      cctz::civil_second local;
      bool utc = false;
      if (!ical::ParseDateTime(element, &local, &utc)) return;  // left for the time check
      if (utc) {
        element.remove_suffix(1);
        changed = true;
      }
      floating += (floating.empty() ? "" : ",") + std::string(element);
    }
    if (changed) prop = ical::Property(std::string(prop.name()), std::move(floating), prop.params());
  }
}

// Whether a parameter asks a server to deliver scheduling messages, or says
// how: SCHEDULE-AGENT and SCHEDULE-FORCE-SEND (RFC 6638).
bool IsSchedulingParam(std::string_view name) {
  return EqualFold(name, "SCHEDULE-AGENT") || EqualFold(name, "SCHEDULE-FORCE-SEND");
}

// The event's ORGANIZER and every ATTENDEE marked SCHEDULE-AGENT=CLIENT, and
// without SCHEDULE-FORCE-SEND: a mirror never schedules. A server with
// implicit scheduling (RFC 6638: Cyrus, SabreDAV with its scheduling plugin)
// takes an event that the calendar's owner organises or attends for a meeting
// to schedule, and on storing it sends REQUEST or REPLY messages to the other
// attendees, by mail or into the scheduling inboxes of its own users; with
// CLIENT it leaves that to the client, which sends nothing. Only the event's
// own properties: an alarm's ATTENDEE names who is reminded, not a meeting's
// member.
void NeverSchedule(ical::Component& event) {
  for (ical::Property& prop : event.props()) {
    if (prop.name() != "ORGANIZER" && prop.name() != "ATTENDEE") continue;
    const std::vector<ical::Param>& given = prop.params();
    const bool marked = std::count_if(given.begin(), given.end(), [](const ical::Param& param) {
                          return IsSchedulingParam(param.name);
                        }) == 1 &&
                        prop.Param("SCHEDULE-AGENT") == "CLIENT";
    if (marked) continue;
    std::vector<ical::Param> params;
    for (const ical::Param& param : given) {
      if (!IsSchedulingParam(param.name)) params.push_back(param);
    }
    params.push_back(ical::Param{"SCHEDULE-AGENT", {"CLIENT"}});
    prop = ical::Property(std::string(prop.name()), std::string(prop.value()), std::move(params));
  }
}

std::string DerivedUid(const ical::Component& event) {
  return std::string(kDerivedUidPrefix) + "-" + HexDigest(SeenForm(event));
}

// The end that RFC 5545 implies, written out: SOGo stores an event without
// one with an hour's DURATION, and a DATE end on its start as the next day's
// midnight UTC. A DATE-TIME start gets the shortest length every server
// stores as it is sent: Cyrus refuses an event that ends where it starts
// (DTEND equal to DTSTART, DURATION:PT0S or no end at all: "DTEND must
// occur after DTSTART").
void EndWrittenOut(ical::Component& event) {
  const ical::Property* start = event.Prop("DTSTART");
  if (start == nullptr || event.Prop("DURATION") != nullptr) return;
  const ical::Property* end = event.Prop("DTEND");
  cctz::civil_day day, end_day;
  if (start->Param("VALUE") == "DATE") {
    // A day long, also where the end is not after the start.
    if (!ical::ParseDate(start->value(), &day)) return;
    if (end != nullptr && !(end->Param("VALUE") == "DATE" && ical::ParseDate(end->value(), &end_day) && end_day <= day)) {
      return;
    }
    ical::SetDate(event, "DTEND", day + 1);
  } else if (end == nullptr ||
             (end->value() == start->value() && end->Param("TZID") == start->Param("TZID") &&
              end->Param("VALUE") != "DATE")) {
    // No length, without an end or with one on the start.
    std::erase_if(event.props(), [](const ical::Property& prop) { return prop.name() == "DTEND"; });
    event.AddProp(ical::Property("DURATION", std::string(kInstantLength)));
  }
}

}  // namespace

std::vector<std::string_view> ValueElements(std::string_view value) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    out.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

bool IsDerivedUid(std::string_view uid) { return uid.starts_with(kDerivedUidPrefix); }

Error FixEvent(ical::Component& event, std::chrono::system_clock::time_point now) {
  MendAll(event);
  NeverSchedule(event);
  FloatLikeTheStart(event);
  if (event.Prop("DTSTAMP") == nullptr) {
    Result<ical::DateTime> modified = ical::GetDateTime(event, "LAST-MODIFIED", cctz::utc_time_zone());
    if (event.Prop("LAST-MODIFIED") != nullptr && modified.ok()) {
      ical::SetDateTime(event, "DTSTAMP", modified.value().instant);
    } else {
      ical::SetDateTime(event, "DTSTAMP", now);
    }
  }
  if (event.Prop("UID") == nullptr) ical::SetText(event, "UID", DerivedUid(event));
  EndWrittenOut(event);
  if (Error e = CheckTimes(event); !e.ok()) return e;
  // A stored object has no METHOD, and RFC 5545 then wants a start; servers
  // answer an event without one each in their own way (a refusal, a start
  // invented, a failure that stores nothing).
  if (event.Prop("DTSTART") == nullptr) return Error::Of("ical: VEVENT has no DTSTART");
  return Error();
}

void FixEvents(const std::vector<std::shared_ptr<ical::Component>>& events,
               std::chrono::system_clock::time_point now) {
  std::unordered_map<std::string, int> derived;
  for (const std::shared_ptr<ical::Component>& event : events) {
    const ical::Property* uid = event->Prop("UID");
    const bool had_uid = uid != nullptr && !IsBlank(uid->value());
    (void)FixEvent(*event, now);
    if (had_uid) continue;
    std::string value(event->Prop("UID")->value());
    int seen = ++derived[value];
    if (seen > 1) ical::SetText(*event, "UID", value + "-" + std::to_string(seen));
  }
}

std::string ErrorEventUid(const ical::Component& event) {
  Result<std::string> uid = ical::GetText(event, "UID");
  return std::string(kErrorEventUidPrefix) + "-event-" + HexDigest(uid.ok() ? "UID:" + uid.value() : SeenForm(event));
}

FormDigest ErrorTextDigest(const ical::Component& event) {
  ical::Component copy = event;
  std::erase_if(copy.props(),
                [](const ical::Property& prop) { return prop.name() == "DTSTART" || prop.name() == "DTEND"; });
  return SeenDigest(copy);
}

std::shared_ptr<ical::Component> ErrorEvent(const ical::Component& event, std::chrono::system_clock::time_point now,
                                            log::Logger& standard, std::string_view reason) {
  std::shared_ptr<ical::Component> error_event = ical::Component::Make("VEVENT");
  ical::SetDateTime(*error_event, "DTSTAMP", now);
  ical::SetText(*error_event, "UID", ErrorEventUid(event));
  for (std::string_view name : {std::string_view("SUMMARY"), std::string_view("DESCRIPTION")}) {
    Result<std::string> text = ical::GetText(event, name);
    if (!text.ok()) {
      standard.Printf("property %q: %s", name, text.error());
      continue;
    }
    ical::SetText(*error_event, name, "Calendar Error: " + text.value());
  }
  const cctz::civil_day today(
      cctz::convert(std::chrono::time_point_cast<std::chrono::seconds>(now), cctz::utc_time_zone()));
  cctz::civil_day day = today;
  std::string why(reason);
  if (event.Prop("DTSTART") != nullptr) {
    Result<ical::DateTime> start = ical::GetDateTime(event, "DTSTART", cctz::utc_time_zone());
    if (start.ok()) {
      day = cctz::civil_day(cctz::convert(start.value().instant, start.value().zone));
    } else if (start.error().text() != why) {
      why += (why.empty() ? "" : "\n") + start.error().text();
    }
  }
  if (!why.empty()) ical::SetText(*error_event, "COMMENT", "Calendar Error:\n" + why);
  ical::SetDate(*error_event, "DTSTART", day);
  ical::SetDate(*error_event, "DTEND", day + 1);
  return error_event;
}

}  // namespace ferrow::sync
