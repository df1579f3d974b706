#include "platform/ical/date_time.h"

#include <cstdio>
#include <string>

#include "platform/text/ascii.h"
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

std::string FormatDay(cctz::civil_day d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld%02d%02d", static_cast<long long>(d.year()), d.month(), d.day());
  return buf;
}

}  // namespace

// Looks a zone up in the system's time-zone database. Names that would leave
// the database (absolute paths, "..") are refused.
bool LoadZone(std::string_view name, cctz::time_zone* zone) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  return cctz::load_time_zone(std::string(name), zone);
}

bool ParseDate(std::string_view value, cctz::civil_day* day) {
  return value.size() == 8 && ParseDay(value, day);
}

bool ParseDateTime(std::string_view value, cctz::civil_second* local, bool* utc) {
  *utc = value.size() == 16 && value[15] == 'Z';
  if (*utc) value.remove_suffix(1);
  return value.size() == 15 && ParseLocal(value, local);
}

bool ParseDuration(std::string_view v, Duration* duration) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i == v.size() || v[i++] != 'P') return false;
  // Reads a number and its designator; false at the end or on anything else.
  auto part = [&](long long* n, char* unit) {
    size_t start = i;
    long long value = 0;
    while (i < v.size() && IsDigit(v[i]) && i - start < 12) value = value * 10 + (v[i++] - '0');
    if (i == start || i == v.size()) return false;
    *n = value;
    *unit = v[i++];
    return true;
  };
  Duration d;
  long long n;
  char unit;
  if (i < v.size() && v[i] != 'T') {
    if (!part(&n, &unit) || (unit != 'W' && unit != 'D')) return false;
    d.days = unit == 'W' ? 7 * n : n;
    if (unit == 'W' || i == v.size()) {
      if (i != v.size()) return false;
      if (negative) d.days = -d.days;
      *duration = d;
      return true;
    }
  }
  if (i == v.size() || v[i++] != 'T' || i == v.size()) return false;
  const std::string_view order = "HMS";
  size_t next = 0;
  while (i < v.size()) {
    if (!part(&n, &unit)) return false;
    size_t at = order.find(unit, next);
    if (at == std::string_view::npos) return false;
    next = at + 1;
    d.seconds += n * (unit == 'H' ? 3600 : unit == 'M' ? 60 : 1);
  }
  if (negative) {
    d.days = -d.days;
    d.seconds = -d.seconds;
  }
  *duration = d;
  return true;
}

bool ValidPeriod(std::string_view value) {
  size_t slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  cctz::civil_second cs;
  bool utc;
  if (!ParseDateTime(value.substr(0, slash), &cs, &utc)) return false;
  std::string_view end = value.substr(slash + 1);
  Duration d;
  if (!end.empty() && end[0] == 'P') return ParseDuration(end, &d);
  return ParseDateTime(end, &cs, &utc);
}

bool ValidTimeValue(std::string_view type, std::string_view element) {
  cctz::civil_day day;
  cctz::civil_second cs;
  bool utc;
  Duration d;
  if (type == "DATE") return ParseDate(element, &day);
  if (type == "DATE-TIME") return ParseDateTime(element, &cs, &utc);
  if (type == "DURATION") return ParseDuration(element, &d);
  if (type == "PERIOD") return ValidPeriod(element);
  return true;
}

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
