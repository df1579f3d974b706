#include "sync/equal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include "platform/text/ascii.h"
#include "sync/mirror.h"

namespace ferrow::sync {
namespace {

// What no calendar user sees, and what servers add or rewrite on their own:
//   DTSTAMP                  when the object was made: feeds renew it on every
//                            export, and the writer adds it when missing.
//   PRODID, VERSION          belong to the calendar, never to an event.
//   CREATED, LAST-MODIFIED,  the feed's own record keeping. No client shows
//   SEQUENCE                 them, and several feeds renew them on every
//                            export; comparing them would rewrite such a feed
//                            whole on every run, while the changes they mark
//                            show in the other properties.
//   TZID                     a property of a VTIMEZONE; in an event (Apple
//                            Calendar writes one there) it names no zone of
//                            any time, and Cyrus drops it.
//   X-FERROW-MIRROR          the mirror's mark (sync/mirror.h): whose the
//                            object is, not what it says; a stored copy
//                            carries it, the feed's event does not.
// The servers measured keep these three as sent; what they do add or rewrite
// is handled by the value rules: SOGo adds CLASS:PUBLIC (the default), turns
// floating times into UTC and escapes ";" but not "," (also the ";" of a
// GEO), adds PARTSTAT=NEEDS-ACTION to an attendee and gives an ORGANIZER
// without a CN its address as CN; Cyrus and SOGo drop
// an empty DESCRIPTION, Cyrus strips its leading space; Radicale, Xandikos
// and Cyrus refold lines, reorder properties and RRULE parts and drop
// INTERVAL=1 and WKST=MO; Xandikos quotes parameters anew; Radicale and SOGo
// add a VTIMEZONE beside the event. Radicale also drops a parameter whose
// value is empty, and cuts the value of a non-standard property ("X-") at its
// first comma that no backslash escapes (the writer escapes such commas in a
// TEXT value, so this matters only for other types, such as a URI).
// Cyrus trims parameter values and writes GEO to six decimal places.
// Xandikos writes numbers anew (GEO 38.90 becomes 38.9) and escapes the
// value of a non-standard property as TEXT, whatever its type: a comma of a
// URI gains a backslash, and an escaped backslash before "n" is lost.
//   X-FERROW-SENT            this program's digest of the form it sent (see
//                            write.h), no part of the event.
constexpr std::string_view kUnseen[] = {"DTSTAMP",  "PRODID", "VERSION",       "CREATED",     "LAST-MODIFIED",
                                        "SEQUENCE", "TZID",   kMarkProperty, "X-FERROW-SENT"};

struct DefaultValue {
  std::string_view name, value;
};
constexpr DefaultValue kDefaults[] = {{"CLASS", "PUBLIC"}, {"TRANSP", "OPAQUE"}, {"PRIORITY", "0"}};
// Parameters that tell a server how to deliver scheduling messages (RFC
// 6638), not what the event is: SCHEDULE-AGENT, which the writer sets to
// CLIENT on every ORGANIZER and ATTENDEE (see FixEvent), so that an object
// written without it still equals its feed event; SCHEDULE-FORCE-SEND, which
// the writer drops; SCHEDULE-STATUS, which a scheduling server adds to the
// copy it stores (Cyrus: SCHEDULE-STATUS=1.2 on an attendee it delivered to).
constexpr std::string_view kSchedulingParams[] = {"SCHEDULE-AGENT", "SCHEDULE-FORCE-SEND", "SCHEDULE-STATUS"};
// Parameters at their default value: SOGo adds PARTSTAT=NEEDS-ACTION to an
// attendee (and RSVP=TRUE, which the writer forestalls by writing the
// default RSVP=FALSE, see FixEvent).
constexpr DefaultValue kDefaultParams[] = {{"RELATED", "START"}, {"PARTSTAT", "NEEDS-ACTION"}, {"RSVP", "FALSE"}};

// TEXT properties whose value is a list.
constexpr std::string_view kTextLists[] = {"CATEGORIES", "RESOURCES"};

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

template <size_t N>
bool IsIn(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The elements of a raw value between commas that no backslash escapes.
std::vector<std::string_view> SplitList(std::string_view raw) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      ++i;
    } else if (raw[i] == ',') {
      out.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(raw.substr(start));
  return out;
}

// text without the white space at either end, a copy only when it has some.
std::string Trimmed(std::string text) {
  const std::string_view kept = Trim(text);
  if (kept.size() == text.size()) return text;
  return std::string(kept);
}

// A TEXT element as a user reads it: escapes resolved (a backslash that
// starts none stays), cleaned, trimmed.
std::string SeenText(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos && !ical::NeedsCleaning(raw)) return std::string(Trim(raw));
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      char e = raw[i + 1];
      if (e == '\\' || e == ',' || e == ';') {
        out += e;
        ++i;
        continue;
      }
      if (e == 'n' || e == 'N') {
        out += '\n';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return Trimmed(ical::NeedsCleaning(out) ? ical::CleanText(out) : std::move(out));
}

// A FLOAT as a number to six decimal places (Cyrus writes them so: 37.5232475
// becomes 37.523247), without trailing zeros (Xandikos writes 38.90 as
// 38.9); other text as it is. The backslash that SOGo puts before the ";"
// of a GEO is left off by the caller.
std::string SeenFloat(std::string_view raw) {
  std::string_view v = Trim(raw);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double number = 0;
  const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), number, std::chars_format::fixed);
  if (v.empty() || error != std::errc() || end != v.data() + v.size() || !std::isfinite(number)) {
    return std::string(raw);
  }
  char text[400];
  std::snprintf(text, sizeof text, "%.6f", number);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

// The value of a non-standard property of a type other than TEXT as servers
// keep it: up to its first comma, escaped or not (Radicale cuts there,
// Xandikos escapes it), without backslashes, cleaned, trimmed.
std::string SeenUnknown(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == ',') break;
    if (raw[i] == '\\') {
      if (i + 1 < raw.size() && raw[i + 1] == ',') break;
      continue;
    }
    out += raw[i];
  }
  return Trimmed(ical::CleanText(out));
}

std::string InstantText(const cctz::civil_second& local, const cctz::time_zone& zone) {
  return "@" + std::to_string(cctz::convert(local, zone).time_since_epoch().count());
}

// One element of a DATE-TIME value: an instant, or the wall time and TZID
// when the zone is unknown here; "?" and the text when it does not parse.
std::string SeenDateTime(std::string_view element, std::string_view tzid) {
  cctz::civil_second local;
  bool utc;
  if (!ical::ParseDateTime(element, &local, &utc)) return "?" + std::string(element);
  if (utc || tzid.empty()) return InstantText(local, cctz::utc_time_zone());
  cctz::time_zone zone;
  if (ical::LoadZone(tzid, &zone)) return InstantText(local, zone);
  return std::string(element) + "@" + std::string(tzid);
}

std::string SeenDuration(std::string_view element) {
  ical::Duration d;
  if (!ical::ParseDuration(element, &d)) return "?" + std::string(element);
  return std::to_string(d.days) + "D" + std::to_string(d.seconds) + "S";
}

std::string SeenTimeElement(std::string_view type, std::string_view element, std::string_view tzid) {
  element = Trim(element);
  if (type == "DATE") {
    cctz::civil_day day;
    return ical::ParseDate(element, &day) ? "D" + std::string(element) : "?" + std::string(element);
  }
  if (type == "DATE-TIME") return SeenDateTime(element, tzid);
  if (type == "DURATION") return SeenDuration(element);
  // PERIOD
  size_t slash = element.find('/');
  if (slash == std::string_view::npos) return "?" + std::string(element);
  std::string_view end = element.substr(slash + 1);
  return SeenDateTime(element.substr(0, slash), tzid) + "/" +
         (!end.empty() && end[0] == 'P' ? SeenDuration(end) : SeenDateTime(end, tzid));
}

// An RRULE as its sorted parts without the defaults.
std::string SeenRecur(std::string_view raw) {
  std::vector<std::string> parts;
  size_t start = 0;
  std::string value = ToUpper(Trim(raw));
  std::string_view v = value;
  while (start <= v.size()) {
    size_t end = v.find(';', start);
    if (end == std::string_view::npos) end = v.size();
    std::string_view part = Trim(v.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string_view val = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    if ((key == "INTERVAL" && val == "1") || (key == "WKST" && val == "MO")) continue;
    std::string seen;
    if (key == "UNTIL") {
      seen = SeenTimeElement(val.size() == 8 ? "DATE" : "DATE-TIME", val, "");
    } else {
      std::vector<std::string_view> items = SplitList(val);
      std::sort(items.begin(), items.end());
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) seen += ',';
        seen += items[i];
      }
    }
    parts.push_back(std::string(key) + "=" + seen);
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& part : parts) out += part + ";";
  return out;
}

bool IsTimeType(std::string_view type) {
  return IsOneOf(type, {"DATE", "DATE-TIME", "PERIOD", "DURATION"});
}

// A calendar address as compared: lower case, trimmed.
std::string SeenAddress(std::string_view raw) { return ToLower(ical::CleanText(Trim(raw))); }

// Whether a CN parameter only repeats the address it names: SOGo gives an
// ORGANIZER without one its address ("mailto:" left off) as CN.
bool IsAddressAsName(const ical::Property& prop, const ical::Param& param, std::string_view type) {
  if (type != "CAL-ADDRESS" || param.name != "CN" || param.values.size() != 1) return false;
  std::string address = SeenAddress(prop.value());
  if (address.starts_with("mailto:")) address.erase(0, 7);
  return SeenAddress(param.values[0]) == address;
}

// ";NAME=V1,V2" for each parameter that counts, in byte order.
std::string SeenParams(const ical::Property& prop, std::string_view type) {
  const bool time_type = IsTimeType(type);
  std::vector<std::string> params;
  for (const ical::Param& param : prop.params()) {
    if (param.name == "VALUE" || (time_type && param.name == "TZID")) continue;
    if (IsIn(param.name, kSchedulingParams)) continue;
    if (IsAddressAsName(prop, param, type)) continue;
    std::vector<std::string> values;
    for (const std::string& value : param.values) values.push_back(ToUpper(Trim(ical::CleanText(value))));
    std::sort(values.begin(), values.end());
    bool is_default = false;
    for (const DefaultValue& d : kDefaultParams) {
      is_default = is_default || (d.name == param.name && values == std::vector<std::string>{std::string(d.value)});
    }
    if (is_default) continue;
    if (std::all_of(values.begin(), values.end(), [](const std::string& v) { return Trim(v).empty(); })) continue;
    std::string text = param.name + "=";
    for (size_t i = 0; i < values.size(); ++i) text += (i > 0 ? "," : "") + values[i];
    params.push_back(std::move(text));
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const std::string& p : params) out += ";" + p;
  return out;
}

// The entries of one event's form, one after another in one buffer, until
// they are sorted and joined: a form is worked out for every event of the
// feed and of the calendar, and a string for each entry would cost more
// than the entry itself.
class Entries {
 public:
  // Adds head followed by value.
  void Add(std::string_view head, std::string_view value) {
    spans_.emplace_back(text_.size(), head.size() + value.size());
    text_ += head;
    text_ += value;
  }

  // The entries in byte order, each followed by a zero byte.
  std::string Joined() {
    std::vector<std::string_view> views;
    views.reserve(spans_.size());
    for (const auto& [at, size] : spans_) views.emplace_back(text_.data() + at, size);
    std::sort(views.begin(), views.end());
    std::string out;
    out.reserve(text_.size() + views.size());
    for (std::string_view entry : views) {
      out += entry;
      out += '\0';
    }
    return out;
  }

 private:
  std::string text_;
  std::vector<std::pair<size_t, size_t>> spans_;  // offset and size in text_
};

// Appends the entries of one property to out.
void AddSeenProperty(const ical::Property& prop, Entries& out) {
  const std::string_view name = prop.name();
  if (IsIn(name, kUnseen)) return;
  const std::string_view value_param = prop.Param("VALUE");
  const std::string type = value_param.empty() ? std::string(ical::DefaultValueType(name)) : ToUpper(value_param);
  std::string head;
  auto add = [&](std::string value) {
    if (value.empty()) return;
    for (const DefaultValue& d : kDefaults) {
      if (d.name == name && ToUpper(value) == d.value) return;
    }
    if (head.empty()) head = std::string(name) + SeenParams(prop, type) + ":";
    out.Add(head, value);
  };
  if (IsTimeType(type)) {
    for (std::string_view element : SplitList(prop.value())) {
      if (!Trim(element).empty()) add(SeenTimeElement(type, element, prop.Param("TZID")));
    }
  } else if (type == "RECUR") {
    add(SeenRecur(prop.value()));
  } else if (type == "TEXT" && IsIn(name, kTextLists)) {
    for (std::string_view element : SplitList(prop.value())) add(SeenText(element));
  } else if (type == "TEXT" && name.starts_with("X-")) {
    // Escapes resolved twice: the same text whether a server kept an escaped
    // backslash or lost its escape (Xandikos writes "\\\\n" back as "\\n").
    add(SeenText(SeenText(prop.value())));
  } else if (type == "TEXT") {
    add(SeenText(prop.value()));
  } else if (type == "CAL-ADDRESS") {
    add(SeenAddress(prop.value()));
  } else if (name.starts_with("X-")) {
    add(SeenUnknown(prop.value()));
  } else if (type == "FLOAT") {
    std::string numbers;
    std::string unescaped(prop.value());
    std::erase(unescaped, '\\');
    std::string_view rest = unescaped;
    for (size_t semi; (semi = rest.find(';')) != std::string_view::npos; rest.remove_prefix(semi + 1)) {
      numbers += SeenFloat(rest.substr(0, semi)) + ";";
    }
    add(numbers + SeenFloat(rest));
  } else {
    add(ical::CleanText(Trim(prop.value())));
  }
}

// Whether two components hold the same properties written alike (see
// Property::SameAs), in any order, those the form leaves out aside, and
// nested components that do the same pairwise in the same order. Their forms
// are then equal, since a form is made of each property on its own and of
// the nested components' forms; it spares working them out for a calendar
// whose server keeps what it was sent, property by property. False says
// nothing. The pairs of nested components are walked without recursion.
bool SameProperties(const ical::Component& a, const ical::Component& b) {
  constexpr size_t kInPlace = 48;
  const ical::Property* in_place[2][kInPlace];
  std::vector<const ical::Property*> spilled[2];
  std::vector<std::pair<const ical::Component*, const ical::Component*>> pending = {{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // The counts of properties are compared below, of those that are seen:
    // a stored copy carries the mark, its feed twin does not.
    if (x->children().size() != y->children().size()) return false;
    const ical::Property** sorted[2];
    size_t count[2] = {0, 0};
    const ical::Component* both[2] = {x, y};
    for (int side = 0; side < 2; ++side) {
      const std::vector<ical::Property>& props = both[side]->props();
      sorted[side] = in_place[side];
      if (props.size() > kInPlace) {
        spilled[side].resize(props.size());
        sorted[side] = spilled[side].data();
      }
      for (const ical::Property& prop : props) {
        if (!IsIn(prop.name(), kUnseen)) sorted[side][count[side]++] = &prop;
      }
      std::sort(sorted[side], sorted[side] + count[side], [](const ical::Property* p, const ical::Property* q) {
        return p->name() != q->name() ? p->name() < q->name() : p->value() < q->value();
      });
    }
    if (count[0] != count[1]) return false;
    for (size_t i = 0; i < count[0]; ++i) {
      if (!sorted[0][i]->SameAs(*sorted[1][i])) return false;
    }
    for (size_t i = 0; i < x->children().size(); ++i) {
      const ical::Component* cx = x->children()[i].get();
      const ical::Component* cy = y->children()[i].get();
      if (!cx || !cy || cx->name() != cy->name()) return false;
      pending.emplace_back(cx, cy);
    }
  }
  return true;
}

}  // namespace

// The form lists, one entry per value, sorted:
//   - left out: DTSTAMP, PRODID, VERSION, CREATED, LAST-MODIFIED, SEQUENCE,
//     TZID and the mirror's mark X-FERROW-MIRROR (see kUnseen for why), and
//     values equal to their RFC 5545
//     default (CLASS:PUBLIC, TRANSP:OPAQUE, PRIORITY:0);
//   - TEXT unescaped, cleaned like a written value, surrounding white space
//     trimmed; an empty value counts as no property; CATEGORIES and
//     RESOURCES as the set of their elements over all their properties;
//   - DATE, DATE-TIME, PERIOD and DURATION values element by element as
//     days, instants and lengths: a floating time is its wall time in UTC, a
//     zone the system lacks leaves the wall time and the TZID;
//   - RRULE as its set of parts, names and values in upper case, lists
//     sorted, INTERVAL=1 and WKST=MO left out, UNTIL as an instant;
//   - calendar addresses without regard to case; the value of a
//     non-standard property ("X-") that is not TEXT up to its first
//     unescaped comma; other values trimmed;
//   - parameters by upper-case name and trimmed upper-case value in any
//     order, VALUE left out (the value's form tells it), TZID folded into
//     the instant, RELATED=START, PARTSTAT=NEEDS-ACTION, RSVP=FALSE, a CN
//     that only repeats its calendar address, a parameter with an empty
//     value and the scheduling parameters (SCHEDULE-AGENT,
//     SCHEDULE-FORCE-SEND, SCHEDULE-STATUS) left out;
//   - a FLOAT (GEO) as numbers to six decimal places, backslashes left out;
//   - nested components (alarms) by their own form, in any order.
// The order of properties, folding and escaping never count.
std::string SeenForm(const ical::Component& event) {
  // Depth first without recursion: a component's form is finished when the
  // forms of all those nested in it are among its entries.
  struct Open {
    const ical::Component* component;
    size_t next_child = 0;
    Entries entries;
  };
  std::vector<Open> open;
  auto start = [&open](const ical::Component& c) {
    open.push_back(Open{&c, 0, Entries()});
    for (const ical::Property& prop : c.props()) AddSeenProperty(prop, open.back().entries);
  };
  start(event);
  for (;;) {
    Open& top = open.back();
    const auto& children = top.component->children();
    if (top.next_child < children.size()) {
      const ical::Component* child = children[top.next_child++].get();
      if (child) start(*child);
      continue;
    }
    std::string form = top.entries.Joined();
    const std::string_view name = top.component->name();
    open.pop_back();
    if (open.empty()) return form;
    open.back().entries.Add("BEGIN:" + std::string(name) + "\n", form + "END");
  }
}

Result<bool> EqualEvents(const ical::Component& a, const ical::Component& b) {
  return SameProperties(a, b) || SeenForm(a) == SeenForm(b);
}

FormDigest TextDigest(std::string_view text) {
  // FNV-1a with its 128-bit offset basis and prime (2^88 + 0x13b).
  using u128 = unsigned __int128;
  u128 hash = (static_cast<u128>(0x6c62272e07bb0142ull) << 64) | 0x62b821756295c58dull;
  for (unsigned char c : text) {
    hash ^= c;
    hash = (hash << 88) + hash * 0x13b;
  }
  return FormDigest{static_cast<uint64_t>(hash >> 64), static_cast<uint64_t>(hash)};
}

FormDigest SeenDigest(const ical::Component& event) { return TextDigest(SeenForm(event)); }

std::string DigestText(const FormDigest& digest) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(digest[0]),
                static_cast<unsigned long long>(digest[1]));
  return text;
}

std::optional<FormDigest> ReadDigestText(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  FormDigest digest{};
  for (size_t half = 0; half < 2; ++half) {
    const char* begin = text.data() + 16 * half;
    const auto [end, error] = std::from_chars(begin, begin + 16, digest[half], 16);
    if (error != std::errc() || end != begin + 16) return std::nullopt;
  }
  // from_chars takes upper case too; the text is ours only in lower case.
  if (DigestText(digest) != text) return std::nullopt;
  return digest;
}

SeenForms::SeenForms(const std::vector<std::shared_ptr<ical::Component>>& events) : events_(events) {
  digests_.reserve(events.size());
  for (const std::shared_ptr<ical::Component>& event : events) {
    if (event) digests_.emplace(event.get(), SeenDigest(*event));
  }
}

FormDigest SeenForms::Digest(const ical::Component& a) const {
  auto known = digests_.find(&a);
  return known != digests_.end() ? known->second : SeenDigest(a);
}

Result<bool> SeenForms::Equal(const ical::Component& a, const ical::Component& b) const {
  return SameProperties(a, b) || Digest(a) == SeenDigest(b);
}

FormDigest SeenForms::DigestLike(const ical::Component& b, const ical::Component* twin) const {
  if (twin && SameProperties(*twin, b)) return Digest(*twin);
  return SeenDigest(b);
}

}  // namespace ferrow::sync
