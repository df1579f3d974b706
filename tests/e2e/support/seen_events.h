// SeenEvents: the events of an iCalendar text as a person sees them in a
// calendar program, to compare what a server stores with the feed it came
// from regardless of how the server reserialises, refolds or re-escapes:
// title, start, end, place, recurrence and description of every VEVENT, keyed
// by UID and RECURRENCE-ID (of two events under one key the first, but a
// further master with a start or title of its own under the UID, "-" and its
// DTSTART value, as ferrow writes it; an event without UID under NoUidKey),
// of the text's first calendar. Text values are
// unescaped and trimmed, an empty value is no value; times with a TZID are
// turned into UTC instants through the system's zone data, or through the
// text's own VTIMEZONE of that TZID when it has one offset (a TZID neither
// defines stays as written: a program shows it in the viewer's zone); a
// floating time is the same wall time in UTC, or in the calendar's
// X-WR-TIMEZONE when the system knows it; an end is DTEND, or DTSTART plus DURATION, or
// the start (one day later for a date, also when a date's DTEND is not after
// it), and a timed end a second after the start is the start (calendar
// programs show no seconds; ferrow writes an event without an end so, as
// Cyrus refuses one of no length); recurrence is the RRULE with its
// parts and their lists sorted and without INTERVAL=1 and WKST=MO, plus the
// sorted RDATE and EXDATE instants.
//
//   std::string why = DescribeDifference(SeenEvents(feed), SeenEvents(stored));
//   EXPECT_EQ(why, "");   // else e.g. "title of uid-1: \"a\" became \"b\""
//
// MatchStandIns first pairs what ferrow writes in place of an event it has
// to change: a derived UID for an event without one or for an instance
// written without its master, an error event for one that cannot be
// written.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include "tests/support/ical_lines.h"

namespace ferrow::testing {

struct SeenEvent {
  std::string title, start, end, place, recurrence, description;
  bool operator==(const SeenEvent&) const = default;
};

// "UID" or "UID @ RECURRENCE-ID instant" -> what a person sees.
using Seen = std::map<std::string, SeenEvent>;

namespace seen_internal {

struct Line {
  std::string name, tzid, value;
  bool date = false;
};

inline std::vector<Line> Lines(std::string_view text) {
  std::vector<Line> out;
  for (const std::string& raw : ContentLines(text)) {
    // The value starts at the first colon outside a quoted parameter value.
    size_t colon = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < raw.size() && colon == std::string::npos; ++i) {
      if (raw[i] == '"') quoted = !quoted;
      if (raw[i] == ':' && !quoted) colon = i;
    }
    if (colon == std::string::npos) continue;
    Line line;
    line.value = raw.substr(colon + 1);
    std::string head = raw.substr(0, colon);
    size_t semi = head.find(';');
    line.name = head.substr(0, semi);
    std::transform(line.name.begin(), line.name.end(), line.name.begin(), ::toupper);
    while (semi != std::string::npos) {
      size_t next = head.find(';', semi + 1);
      std::string param = head.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
      std::string key = param.substr(0, param.find('='));
      std::transform(key.begin(), key.end(), key.begin(), ::toupper);
      std::string value = param.find('=') == std::string::npos ? "" : param.substr(param.find('=') + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (key == "TZID") line.tzid = value;
      if (key == "VALUE" && (value == "DATE" || value == "date")) line.date = true;
      semi = next;
    }
    out.push_back(line);
  }
  return out;
}

// Without leading and trailing white space, which no calendar program shows
// (Cyrus strips a leading space).
inline std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

inline std::string Unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char c = v[++i];
      out += (c == 'n' || c == 'N') ? '\n' : c;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The zones a text gives its times, as a calendar program reads them.
struct TextZones {
  // The calendar's X-WR-TIMEZONE when the system knows it: the zone of its
  // floating times, as the programs that honour it import a feed.
  std::string floating;
  // The text's own VTIMEZONEs of one offset, by TZID (its escapes resolved).
  std::map<std::string, int> fixed;
};

// "date 2025-03-01", "2025-03-01T09:00:00Z", or the text with its zone when
// it names no zone the system knows and the text defines none of one offset
// (a program then shows the wall time in the viewer's own zone).
inline std::string Instant(const std::string& value, const std::string& tzid, const TextZones& zones = {}) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (value.size() == 8 && std::sscanf(value.c_str(), "%4d%2d%2d", &y, &mo, &d) == 3) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "date %04d-%02d-%02d", y, mo, d);
    return buf;
  }
  if (std::sscanf(value.c_str(), "%4d%2d%2dT%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) != 6) return value;
  cctz::time_zone zone = cctz::utc_time_zone();
  bool utc = value.back() == 'Z' || value.back() == 'z';
  // A floating time reads as the same wall time in UTC (SOGo stores it so),
  // or in the calendar's X-WR-TIMEZONE.
  if (!utc && tzid.empty() && !zones.floating.empty()) cctz::load_time_zone(zones.floating, &zone);
  if (!utc && !tzid.empty() && !cctz::load_time_zone(tzid, &zone)) {
    auto own = zones.fixed.find(tzid);
    if (own == zones.fixed.end()) return value + "@" + tzid;
    zone = cctz::fixed_time_zone(std::chrono::seconds(own->second));
  }
  return cctz::format("%Y-%m-%dT%H:%M:%SZ", cctz::convert(cctz::civil_second(y, mo, d, h, mi, s), zone),
                      cctz::utc_time_zone());
}

// "+0700" or "-053000" as seconds east of UTC; false when it is neither.
inline bool OffsetSeconds(const std::string& v, int* out) {
  int h = 0, m = 0, s = 0;
  if ((v.size() != 5 && v.size() != 7) || (v[0] != '+' && v[0] != '-')) return false;
  if (std::sscanf(v.c_str() + 1, "%2d%2d", &h, &m) != 2) return false;
  if (v.size() == 7 && std::sscanf(v.c_str() + 5, "%2d", &s) != 1) return false;
  *out = (v[0] == '-' ? -1 : 1) * (h * 3600 + m * 60 + s);
  return true;
}

// The instant `seconds` after a start as Instant() writes it.
inline std::string After(const std::string& start, long long seconds) {
  cctz::time_zone utc = cctz::utc_time_zone();
  std::chrono::system_clock::time_point tp;
  if (start.rfind("date ", 0) == 0 && cctz::parse("%Y-%m-%d", start.substr(5), utc, &tp)) {
    return "date " + cctz::format("%Y-%m-%d", tp + std::chrono::seconds(seconds), utc);
  }
  if (cctz::parse("%Y-%m-%dT%H:%M:%SZ", start, utc, &tp)) {
    return cctz::format("%Y-%m-%dT%H:%M:%SZ", tp + std::chrono::seconds(seconds), utc);
  }
  return start + "+" + std::to_string(seconds) + "s";
}

inline long long DurationSeconds(const std::string& v) {
  long long total = 0, n = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      continue;
    }
    switch (c) {
      case 'W': total += n * 604800; break;
      case 'D': total += n * 86400; break;
      case 'H': total += n * 3600; break;
      case 'M': total += n * 60; break;
      case 'S': total += n; break;
    }
    n = 0;
  }
  return v.rfind('-', 0) == 0 ? -total : total;
}

inline std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, by);) out.push_back(part);
  return out;
}

// 8 hexadecimal digits of the FNV-1a hash of a title, as ferrow tells two
// masters of one UID and start apart.
inline std::string TitleDigest(std::string_view title) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : title) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(hex, 8);
}

}  // namespace seen_internal

// The key of the n-th event without UID (from 1).
inline std::string NoUidKey(int n) { return "(no UID " + std::to_string(n) + ")"; }

// The zones of the first calendar of a text (see TextZones).
inline seen_internal::TextZones TextZonesOf(const std::vector<seen_internal::Line>& lines) {
  using namespace seen_internal;
  TextZones zones;
  int depth = 0;  // 1 directly in the calendar
  bool in_zone = false, one_offset = true;
  std::string tzid;
  std::set<int> offsets;
  for (const Line& l : lines) {
    if (l.name == "BEGIN") {
      ++depth;
      if (depth == 2 && l.value == "VTIMEZONE") {
        in_zone = true;
        one_offset = true;
        tzid.clear();
        offsets.clear();
      }
      continue;
    }
    if (l.name == "END") {
      if (--depth == 0) break;
      if (depth == 1 && in_zone) {
        in_zone = false;
        if (!tzid.empty() && one_offset && offsets.size() == 1) zones.fixed.try_emplace(tzid, *offsets.begin());
      }
      continue;
    }
    if (depth == 1 && l.name == "X-WR-TIMEZONE") {
      cctz::time_zone zone;
      if (cctz::load_time_zone(Trimmed(Unescape(l.value)), &zone)) zones.floating = Trimmed(Unescape(l.value));
    }
    if (in_zone && depth == 2 && l.name == "TZID") tzid = Unescape(l.value);
    if (in_zone && depth == 3 && (l.name == "TZOFFSETTO" || l.name == "TZOFFSETFROM")) {
      int offset = 0;
      if (OffsetSeconds(l.value, &offset)) {
        offsets.insert(offset);
      } else {
        one_offset = false;
      }
    }
  }
  return zones;
}

inline Seen SeenEvents(std::string_view text) {
  using namespace seen_internal;
  const std::vector<Line> lines = Lines(text);
  const TextZones zones = TextZonesOf(lines);
  Seen out;
  int depth = 0;  // nesting below the VEVENT being read (VALARM and the like)
  int calendar_depth = 0;
  int no_uid = 0;
  bool in_event = false;
  std::string uid, recurrence_id, duration;
  std::string start_value, title_text;  // DTSTART and SUMMARY as written, unescaped
  std::set<std::string> dates;  // "EXDATE ..." and "RDATE ..."
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> masters;  // UID -> starts, titles
  SeenEvent e;
  for (const Line& l : lines) {
    // A calendar program reads the first calendar of a text, as ferrow does.
    if (l.name == "END" && l.value == "VCALENDAR" && !in_event && --calendar_depth == 0) break;
    if (l.name == "BEGIN" && l.value == "VCALENDAR" && !in_event) ++calendar_depth;
    if (l.name == "BEGIN") {
      if (in_event) ++depth;
      if (!in_event && l.value == "VEVENT") {
        in_event = true;
        e = {};
        uid = recurrence_id = duration = start_value = title_text = "";
        dates.clear();
      }
      continue;
    }
    if (l.name == "END" && in_event) {
      if (depth > 0) {
        --depth;
        continue;
      }
      in_event = false;
      // A day's event whose end is not after its start lasts that day, as
      // calendar programs show it.
      const bool day = e.start.rfind("date ", 0) == 0;
      if (day && e.end.rfind("date ", 0) == 0 && e.end <= e.start) e.end.clear();
      if (e.end.empty()) {
        e.end = !duration.empty() ? After(e.start, DurationSeconds(duration))
                : day             ? After(e.start, 86400)
                                  : e.start;
      }
      if (!day && e.end == After(e.start, 1)) e.end = e.start;
      for (const std::string& d : dates) e.recurrence += (e.recurrence.empty() ? "" : " ") + d;
      if (uid.empty()) uid = NoUidKey(++no_uid);
      // A further master of a UID with a start or title of its own is an
      // event of its own, under the UID and its start (and a digest of its
      // title where that is taken), as ferrow writes it; of two events under
      // one key otherwise the first counts, as ferrow keeps it.
      std::vector<std::pair<std::string, std::string>>& kept = masters[uid];
      if (recurrence_id.empty() && !kept.empty() && !start_value.empty() &&
          std::find(kept.begin(), kept.end(), std::pair(e.start, e.title)) == kept.end()) {
        std::string key = uid + "-" + start_value;
        if (out.contains(key)) key += "-" + TitleDigest(title_text);
        kept.emplace_back(e.start, e.title);
        out.try_emplace(key, e);
        continue;
      }
      if (recurrence_id.empty()) kept.emplace_back(e.start, e.title);
      out.try_emplace(recurrence_id.empty() ? uid : uid + " @ " + recurrence_id, e);
      continue;
    }
    if (!in_event || depth > 0) continue;
    if (l.name == "UID") uid = l.value;
    if (l.name == "RECURRENCE-ID") recurrence_id = Instant(l.value, l.tzid, zones);
    if (l.name == "SUMMARY" && title_text.empty()) title_text = Unescape(l.value);
    if (l.name == "SUMMARY") e.title = Trimmed(Unescape(l.value));
    if (l.name == "LOCATION") e.place = Trimmed(Unescape(l.value));
    if (l.name == "DESCRIPTION") e.description = Trimmed(Unescape(l.value));
    if (l.name == "DTSTART" && start_value.empty()) start_value = l.value;
    if (l.name == "DTSTART") e.start = Instant(l.value, l.tzid, zones);
    if (l.name == "DTEND") e.end = Instant(l.value, l.tzid, zones);
    if (l.name == "DURATION") duration = l.value;
    // An empty value shows as nothing, as no property would.
    if (l.value.find_first_not_of(" \t") == std::string::npos) continue;
    if (l.name == "RRULE") {
      std::vector<std::string> parts = Split(l.value, ';');
      for (std::string& p : parts) {
        if (p.rfind("UNTIL=", 0) == 0) p = "UNTIL=" + Instant(p.substr(6), "", zones);
        if (p.rfind("BY", 0) == 0 && p.find('=') != std::string::npos) {  // BYDAY=WE,MO is BYDAY=MO,WE
          std::vector<std::string> list = Split(p.substr(p.find('=') + 1), ',');
          std::sort(list.begin(), list.end());
          p = p.substr(0, p.find('=') + 1);
          for (size_t i = 0; i < list.size(); ++i) p += (i ? "," : "") + list[i];
        }
      }
      // The defaults, which servers drop, are no rule a person sees.
      std::erase_if(parts, [](const std::string& p) { return p == "INTERVAL=1" || p == "WKST=MO"; });
      std::sort(parts.begin(), parts.end());
      std::string rule = "RRULE";
      for (const std::string& p : parts) rule += " " + p;
      dates.insert(rule);
    }
    if (l.name == "EXDATE" || l.name == "RDATE") {
      for (const std::string& v : Split(l.value, ',')) dates.insert(l.name + " " + Instant(v, l.tzid, zones));
    }
  }
  return out;
}

// Matches what a writer may do to events it cannot take as they are, taking
// the matched events out of both: an event of want without UID (NoUidKey),
// or an instance ("UID @ RECURRENCE-ID") that got lacks, that got shows
// under a UID beginning with derived_prefix, the same otherwise; then an event of want missing from got that got shows as an
// error event in its place (a UID beginning with error_prefix, the title
// "Calendar Error: " and the event's title), and with it every event of its
// UID. Returns "UID (TITLE)" for each error event.
inline std::vector<std::string> MatchStandIns(Seen& want, Seen& got, std::string_view derived_prefix,
                                              std::string_view error_prefix) {
  auto take = [&](auto matches) {
    for (auto it = got.begin(); it != got.end(); ++it) {
      if (matches(it->first, it->second)) {
        got.erase(it);
        return true;
      }
    }
    return false;
  };
  for (auto it = want.begin(); it != want.end();) {
    const SeenEvent& w = it->second;
    const bool stands_alone = it->first.rfind("(no UID ", 0) == 0 ||
                              (it->first.find(" @ ") != std::string::npos && !got.contains(it->first));
    bool matched = stands_alone && take([&](const std::string& key, const SeenEvent& g) {
                     return key.rfind(derived_prefix, 0) == 0 && g == w;
                   });
    it = matched ? want.erase(it) : std::next(it);
  }
  std::vector<std::string> errors;
  for (auto it = want.begin(); it != want.end();) {
    const SeenEvent& w = it->second;
    bool matched = !got.contains(it->first) && take([&](const std::string& key, const SeenEvent& g) {
                     return key.rfind(error_prefix, 0) == 0 && g.title == seen_internal::Trimmed("Calendar Error: " + w.title);
                   });
    if (!matched) {
      ++it;
      continue;
    }
    // One error event stands for the whole calendar object: every event of
    // that UID.
    const std::string uid = it->first.substr(0, it->first.find(" @ "));
    errors.push_back(uid + " (\"" + w.title + "\")");
    for (it = want.lower_bound(uid); it != want.end() && (it->first == uid || it->first.rfind(uid + " @ ", 0) == 0);) {
      it = want.erase(it);
    }
    it = want.begin();
  }
  return errors;
}

// "" when both show the same events, else the first difference in a few words.
inline std::string DescribeDifference(const Seen& want, const Seen& got) {
  auto shown = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s.substr(0, 60)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + (s.size() > 60 ? "...\"" : "\"");
  };
  for (const auto& [key, w] : want) {
    auto it = got.find(key);
    if (it == got.end()) return "missing " + key;
    const SeenEvent& g = it->second;
    const std::pair<const char*, std::pair<const std::string*, const std::string*>> fields[] = {
        {"title", {&w.title, &g.title}},       {"start", {&w.start, &g.start}},
        {"end", {&w.end, &g.end}},             {"place", {&w.place, &g.place}},
        {"recurrence", {&w.recurrence, &g.recurrence}}, {"description", {&w.description, &g.description}}};
    for (const auto& [name, values] : fields) {
      if (*values.first != *values.second) {
        return std::string(name) + " of " + key + ": " + shown(*values.first) + " became " + shown(*values.second);
      }
    }
  }
  for (const auto& [key, g] : got) {
    if (!want.contains(key)) return "unexpected " + key + " (" + shown(g.title) + ")";
  }
  return "";
}

}  // namespace ferrow::testing
