// Helpers of the sync tests: events and calendar objects from iCalendar
// lines, and loggers whose lines a test can read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "sync/mirror.h"
#include "sync/stored.h"
#include "sync/triage.h"
#include "tests/support/capture.h"

namespace ferrow::sync::testing {

// Joins lines with CRLF.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A VCALENDAR decoded from its inner lines (the BEGIN/END lines are added).
inline std::shared_ptr<ical::Component> Calendar(const std::vector<std::string>& inner) {
  std::vector<std::string> lines = {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN"};
  lines.insert(lines.end(), inner.begin(), inner.end());
  lines.push_back("END:VCALENDAR");
  auto decoded = ical::Decode(std::string_view(Lines(lines)));
  EXPECT_TRUE(decoded.ok()) << decoded.error().text();
  return decoded.value();
}

// The lines of a VEVENT with these property lines (and nested components).
inline std::vector<std::string> EventLines(const std::vector<std::string>& props) {
  std::vector<std::string> lines = {"BEGIN:VEVENT"};
  lines.insert(lines.end(), props.begin(), props.end());
  lines.push_back("END:VEVENT");
  return lines;
}

// A VEVENT decoded from its property lines (and any nested components).
inline std::shared_ptr<ical::Component> Event(const std::vector<std::string>& props) {
  auto calendar = Calendar(EventLines(props));
  return calendar ? calendar->children().at(0) : nullptr;
}

// A calendar object holding one event with these properties.
inline caldav::CalendarObject Object(std::string path, const std::vector<std::string>& props) {
  caldav::CalendarObject object;
  object.path = std::move(path);
  object.data = Calendar(EventLines(props));
  return object;
}
// The event's properties as "NAME;PARAM=value:value" lines in stored order,
// those of nested components after "BEGIN:<name>".
inline std::vector<std::string> PropLines(const ical::Component& c) {
  std::vector<std::string> lines;
  std::vector<ical::ParamValue> values;
  for (const ical::Property& p : c.props()) {
    std::string line(p.name());
    p.ParamValues(&values);
    for (const ical::ParamValue& v : values) {
      line += (v.first ? ";" + std::string(v.name) + "=" : ",") + std::string(v.value);
    }
    lines.push_back(line + ":" + std::string(p.value()));
  }
  for (const auto& child : c.children()) {
    lines.push_back("BEGIN:" + std::string(child->name()));
    for (std::string& line : PropLines(*child)) lines.push_back(std::move(line));
  }
  return lines;
}

// The objects as written by the unnamed mirror: each without a mark of its
// own carries that mirror's (sync/mirror.h), so that the tests of what a run
// does with its own objects may name them freely.
inline std::vector<StoredObject> OfTheUnnamedMirror(std::vector<StoredObject> objects) {
  for (StoredObject& object : objects) {
    if (object.mark.empty()) object.mark = std::string(kUnnamedMark);
  }
  return objects;
}

// An event with nested X components chained depth levels below it, built
// in code (the reader refuses such nesting), each holding one property.
inline std::shared_ptr<ical::Component> DeepEvent(const std::vector<std::string>& props, int depth) {
  auto event = Event(props);
  ical::Component* at = event.get();
  for (int i = 0; i < depth; ++i) {
    auto c = ical::Component::Make("X-NESTED");
    c->AddProp(ical::Property("X-LEVEL", std::to_string(i)));
    at->children().push_back(c);
    at = c.get();
  }
  return event;
}
using ferrow::testing::CapturedLog;

// The groups of events, their lines written on standard as the run writes them.
inline std::vector<EventGroup> GroupEvents(const std::vector<std::shared_ptr<ical::Component>>& events,
                                           log::Logger& standard) {
  GroupedEvents grouped = GroupEventsQuietly(events);
  for (const std::string& line : grouped.lines) standard.Print(line);
  return std::move(grouped.groups);
}

}  // namespace ferrow::sync::testing
