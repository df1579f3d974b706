// Small iCalendar feeds made in the tests, and reading back stored objects.
//
// TestEvents(n) gives n varied events, numbered from 1, each with the UID
// EventUid(i): times in Europe/Berlin, in America/New_York (some ending in
// the other zone), in UTC or all-day; weekly recurrences, one with an EXDATE;
// alarms; a SUMMARY with an escaped comma; a LOCATION with bare commas. Every
// SUMMARY and DESCRIPTION is correctly escaped, so the written copy of each
// event equals its feed event on the next run. Feed(events) wraps them in a
// VCALENDAR with the VTIMEZONE definitions of Berlin, New York and Tokyo
// (which no event names).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ical_lines.h"

namespace ferrow::testing {

inline std::string EventUid(int i) { return "event-" + std::to_string(i) + "@feed.test"; }

inline std::string EventSummary(int i) {
  return i % 5 == 1 ? "Lunch\\, talk and walk " + std::to_string(i) : "Event " + std::to_string(i);
}

inline std::string TestEvent(int i) {
  std::string n = std::to_string(i);
  // A day of March 2025 from the 1st to the 14th, the week after it and the day after it.
  auto march = [](int day) { return std::string("202503") + (day < 10 ? "0" : "") + std::to_string(day); };
  int day = 1 + i % 14;
  std::string date = march(day);
  std::string e = "BEGIN:VEVENT\r\nUID:" + EventUid(i) +
                  "\r\nDTSTAMP:20250101T090000Z\r\nLAST-MODIFIED:20250101T090000Z\r\n";
  switch (i % 4) {
    case 0:
      e += "DTSTART;TZID=Europe/Berlin:" + date + "T100000\r\n";
      e += i % 8 == 4 ? "DTEND;TZID=America/New_York:" + date + "T060000\r\n"
                      : "DTEND;TZID=Europe/Berlin:" + date + "T110000\r\n";
      break;
    case 1:
      e += "DTSTART;TZID=America/New_York:" + date + "T140000\r\nDTEND;TZID=America/New_York:" + date +
           "T150000\r\n";
      break;
    case 2:
      e += "DTSTART:" + date + "T120000Z\r\nDURATION:PT45M\r\n";
      break;
    default:
      e += "DTSTART;VALUE=DATE:" + date + "\r\nDTEND;VALUE=DATE:" + march(day + 1) + "\r\n";
  }
  if (i % 3 == 0) {
    e += "RRULE:FREQ=WEEKLY;COUNT=5\r\n";
    if (i % 4 == 0) e += "EXDATE;TZID=Europe/Berlin:" + march(day + 7) + "T100000\r\n";
  }
  e += "SUMMARY:" + EventSummary(i) + "\r\n";
  e += "DESCRIPTION:First line of " + n + "\\nsecond line\\; with a semicolon\r\n";
  e += "LOCATION:Room " + n + ", Building B, Berlin\r\n";
  if (i % 4 == 2) e += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n";
  e += "END:VEVENT\r\n";
  return e;
}

inline std::vector<std::string> TestEvents(int count) {
  std::vector<std::string> events;
  for (int i = 1; i <= count; ++i) events.push_back(TestEvent(i));
  return events;
}

inline constexpr std::string_view kTestZones =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\nDTSTART:19700308T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\nDTSTART:19701101T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nTZNAME:JST\r\nDTSTART:19700101T000000\r\n"
    "END:STANDARD\r\nEND:VTIMEZONE\r\n";

inline std::string Feed(const std::vector<std::string>& events) {
  std::string feed =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Feed Test//Feed 1.0//EN\r\nCALSCALE:GREGORIAN\r\n";
  feed += kTestZones;
  for (const std::string& e : events) feed += e;
  feed += "END:VCALENDAR\r\n";
  return feed;
}

// The first occurrence of from in text replaced by to (text unchanged when
// from is missing).
inline std::string Replace(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The values of every content line named name (parameters ignored), in order.
inline std::vector<std::string> Values(std::string_view text, std::string_view name) {
  std::vector<std::string> out;
  for (const std::string& line : ContentLines(text)) {
    if (!line.starts_with(name) || line.size() == name.size()) continue;
    char after = line[name.size()];
    if (after != ':' && after != ';') continue;
    // The value begins after the first ":" outside double quotes.
    bool quoted = false;
    for (size_t i = name.size(); i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == ':' && !quoted) {
        out.push_back(line.substr(i + 1));
        break;
      }
    }
  }
  return out;
}

// The value of the first content line named name, "" when there is none.
inline std::string Value(std::string_view text, std::string_view name) {
  std::vector<std::string> values = Values(text, name);
  return values.empty() ? "" : values.front();
}

// The content lines of the first component named name that belong to it
// and not to a component nested in it, one per line ("" when it is missing).
inline std::string OwnProperties(std::string_view text, std::string_view name) {
  std::string out;
  int depth = 0;  // 1 inside the component itself
  for (const std::string& line : ContentLines(text)) {
    if (depth == 0) {
      if (line == "BEGIN:" + std::string(name)) depth = 1;
      continue;
    }
    if (line.starts_with("BEGIN:")) ++depth;
    if (depth == 1 && line == "END:" + std::string(name)) break;
    if (depth == 1) out += line + "\r\n";
    if (line.starts_with("END:")) --depth;
  }
  return out;
}

// How many components named name the text opens.
inline int CountComponents(std::string_view text, std::string_view name) {
  int n = 0;
  for (const std::string& line : ContentLines(text)) n += line == "BEGIN:" + std::string(name);
  return n;
}

// The TZIDs that the text's VTIMEZONE components define, and the TZID
// parameters that the properties outside them name.
struct Zones {
  std::multiset<std::string> defined;
  std::set<std::string> named;
};
inline Zones ZonesOf(std::string_view text) {
  Zones zones;
  int depth = 0;  // inside a VTIMEZONE
  for (const std::string& line : ContentLines(text)) {
    if (line == "BEGIN:VTIMEZONE") ++depth;
    if (line == "END:VTIMEZONE") --depth;
    if (depth > 0) {
      if (line.starts_with("TZID:")) zones.defined.insert(line.substr(5));
      continue;
    }
    for (size_t at = line.find(";TZID="); at != std::string::npos; at = line.find(";TZID=", at + 1)) {
      size_t begin = at + 6;
      size_t end = line.find_first_of(";:", begin);
      zones.named.insert(line.substr(begin, end - begin));
    }
  }
  return zones;
}

}  // namespace ferrow::testing
