#include "platform/ical/date_time.h"

#include <cstdio>
#include <string>

#include "platform/text/format.h"

namespace ferrow::ical {

namespace {

bool Digits(std::string_view s, size_t from, size_t count, int* out) {
  int v = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYYMMDD at the start of s (s holds at least 8 bytes).
bool ParseDay(std::string_view s, cctz::civil_day* day) {
  int y, m, d;
  if (!Digits(s, 0, 4, &y) || !Digits(s, 4, 2, &m) || !Digits(s, 6, 2, &d)) return false;
  if (m < 1 || m > 12 || d < 1 || d > DaysIn(y, m)) return false;
  *day = cctz::civil_day(y, m, d);
  return true;
}

// YYYYMMDDTHHMMSS (s holds exactly 15 bytes). A leap second 60 rolls over.
bool ParseLocal(std::string_view s, cctz::civil_second* cs) {
  cctz::civil_day day;
  int h, mi, se;
  if (!ParseDay(s, &day) || s[8] != 'T' || !Digits(s, 9, 2, &h) || !Digits(s, 11, 2, &mi) ||
      !Digits(s, 13, 2, &se)) {
    return false;
  }
  if (h > 23 || mi > 59 || se > 60) return false;
  *cs = cctz::civil_second(day.year(), day.month(), day.day(), h, mi, se);
  return true;
}

// Looks a zone up in the system's time-zone database. Names that would leave
// the database (absolute paths, "..") are refused.
bool LoadZone(std::string_view name, cctz::time_zone* zone) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  return cctz::load_time_zone(std::string(name), zone);
}

std::string FormatDay(cctz::civil_day d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld%02d%02d", static_cast<long long>(d.year()), d.month(), d.day());
  return buf;
}

}  // namespace

Instant ZeroInstant() { return cctz::convert(cctz::civil_second(1, 1, 1, 0, 0, 0), cctz::utc_time_zone()); }

Result<DateTime> GetDateTime(const Component& component, std::string_view name,
                             const cctz::time_zone& default_zone) {
  const cctz::time_zone utc = cctz::utc_time_zone();
  const Property* p = component.Prop(name);
  if (p == nullptr) return DateTime{ZeroInstant(), utc};
  std::string_view type = p->Param("VALUE");
  if (type.empty()) type = "DATE-TIME";
  std::string_view v = p->value();
  if (type == "DATE") {
    cctz::civil_day day;
    if (v.size() != 8 || !ParseDay(v, &day)) return Errorf("ical: malformed date %q", v);
    return DateTime{cctz::convert(cctz::civil_second(day), utc), utc};
  }
  if (type != "DATE-TIME") return Errorf("ical: expected value type DATE-TIME or DATE, got %q", type);
  cctz::civil_second cs;
  if (v.size() == 16 && v[15] == 'Z' && ParseLocal(v.substr(0, 15), &cs)) {
    return DateTime{cctz::convert(cs, utc), utc};
  }
  if (v.size() != 15 || !ParseLocal(v, &cs)) return Errorf("ical: malformed date-time %q", v);
  std::string_view tzid = p->Param("TZID");
  if (tzid.empty()) return DateTime{cctz::convert(cs, default_zone), default_zone};
  cctz::time_zone zone;
  if (!LoadZone(tzid, &zone)) return Errorf("ical: unknown time zone %q", tzid);
  return DateTime{cctz::convert(cs, zone), zone};
}

void SetDateTime(Component& component, std::string_view name, std::chrono::system_clock::time_point t) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  cctz::civil_second cs = cctz::convert(seconds, cctz::utc_time_zone());
  char buf[32];
  std::snprintf(buf, sizeof buf, "T%02d%02d%02dZ", cs.hour(), cs.minute(), cs.second());
  component.RemoveProps(name);
  component.AddProp(Property(std::string(name), FormatDay(cctz::civil_day(cs)) + buf));
}

void SetDate(Component& component, std::string_view name, cctz::civil_day day) {
  component.RemoveProps(name);
  component.AddProp(Property(std::string(name), FormatDay(day), {Param{"VALUE", {"DATE"}}}));
}

}  // namespace ferrow::ical
