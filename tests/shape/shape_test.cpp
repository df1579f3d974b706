// Shaping the feed's events: the filters (judged by the master, or the first
// instance without one), the changes of a kept event, and the whole step
// with its counts, its dry-run listing and the error events it never
// touches.
#include "shape/shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/support/case_name.h"
#include "tests/sync/sync_test_util.h"

namespace ferrow::shape {
namespace {

using sync::testing::Calendar;
using sync::testing::Event;

Choices Parsed(const std::vector<std::string>& args) {
  options::FlagSet set("ferrow", options::ErrorHandling::kContinueOnError);
  Choices choices;
  RegisterOptions(set, choices);
  Error e = set.Parse(args);
  EXPECT_TRUE(e.ok()) << e.text();
  return choices;
}

// The filters.
struct FilterRow {
  std::vector<std::string> args;
  std::vector<std::string> event;
  bool kept;
};

const std::vector<std::string> kMatch = {"UID:m",
                                         "SUMMARY:FC Zürich – Team A\\, home",
                                         "DESCRIPTION:Line 1\\nLine 2",
                                         "LOCATION:Letzigrund",
                                         "CATEGORIES:Sport,Football",
                                         "CATEGORIES:Club\\,League",
                                         "CLASS:PUBLIC",
                                         "STATUS:CONFIRMED"};
const std::vector<std::string> kBare = {"UID:b", "SUMMARY:Public holiday"};

const FilterRow kFilterRows[] = {
    {{}, kMatch, true},
    {{"-include", "summary=Team A"}, kMatch, true},
    {{"-include", "summary=Team B"}, kMatch, false},
    {{"-include", "summary=Team B", "-include", "location=Letzi"}, kMatch, true},
    {{"-include", "summary=(?i)team a"}, kMatch, true},
    {{"-include", "summary=team a"}, kMatch, false},
    // The text with its escapes resolved.
    {{"-include", "summary=A, home$"}, kMatch, true},
    {{"-include", "summary=\\\\,"}, kMatch, false},
    {{"-include", "description=^Line 2$"}, kMatch, false},
    {{"-include", "description=(?m)^Line 2$"}, kMatch, true},
    {{"-include", "description=Line 1\\nLine 2"}, kMatch, true},
    // Each category by itself, over every CATEGORIES.
    {{"-include", "categories=^Football$"}, kMatch, true},
    {{"-include", "categories=^Club,League$"}, kMatch, true},
    {{"-include", "categories=^Sport,Football$"}, kMatch, false},
    {{"-include", "class=^PUBLIC$"}, kMatch, true},
    {{"-exclude", "status=CANCELLED"}, kMatch, true},
    {{"-exclude", "status=CONFIRMED"}, kMatch, false},
    // any: summary, description, location, categories, not class or status.
    {{"-include", "any=Letzigrund"}, kMatch, true},
    {{"-include", "any=Football"}, kMatch, true},
    {{"-include", "any=CONFIRMED"}, kMatch, false},
    {{"-exclude", "any=(?i)holiday"}, kBare, false},
    // An absent field is empty text.
    {{"-include", "location=."}, kBare, false},
    {{"-exclude", "location=^$"}, kBare, false},
    {{"-include", "categories=^$"}, kBare, true},
    // Included and then excluded.
    {{"-include", "summary=Team", "-exclude", "location=Letzi"}, kMatch, false},
    {{"-include", "summary=holiday", "-exclude", "summary=Team"}, kBare, true},
};

class ShapeFilterTest : public ::testing::TestWithParam<FilterRow> {};

TEST_P(ShapeFilterTest, KeepsWhatTheFiltersKeep) {
  auto event = Event(GetParam().event);
  ASSERT_TRUE(event);
  EXPECT_EQ(FiltersKeep(*event, Parsed(GetParam().args)), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Table, ShapeFilterTest, ::testing::ValuesIn(kFilterRows), CaseNames([](const FilterRow& r) {
                           std::string name = r.event[0];
                           for (const std::string& a : r.args) name += " " + a;
                           return name;
                         }));

// The changes: the event's properties afterwards ("NAME:VALUE", sorted),
// its alarms after them ("VALARM ACTION:... DESCRIPTION:... TRIGGER:...").
std::vector<std::string> Shown(const ical::Component& event) {
  std::vector<std::string> out;
  for (const ical::Property& p : event.props()) out.push_back(std::string(p.name()) + ":" + std::string(p.value()));
  std::sort(out.begin(), out.end());
  for (const auto& child : event.children()) {
    std::vector<std::string> props;
    for (const ical::Property& p : child->props())
      props.push_back(std::string(p.name()) + ":" + std::string(p.value()));
    std::sort(props.begin(), props.end());
    std::string line(child->name());
    for (const std::string& p : props) line += " " + p;
    out.push_back(line);
  }
  return out;
}

struct ChangeRow {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> event;  // property lines and alarms
  std::vector<std::string> after;  // Shown
};

const std::vector<std::string> kFull = {"UID:f",
                                        "DTSTAMP:20260101T000000Z",
                                        "DTSTART:20261220T100000Z",
                                        "DTEND:20261220T110000Z",
                                        "RRULE:FREQ=WEEKLY;COUNT=3",
                                        "SUMMARY:Board meeting",
                                        "DESCRIPTION:Agenda",
                                        "LOCATION:Room 1",
                                        "GEO:47.1;8.5",
                                        "URL:https://example.org/m",
                                        "ATTACH:https://example.org/a.pdf",
                                        "ATTENDEE:mailto:a@example.org",
                                        "ORGANIZER:mailto:o@example.org",
                                        "CONTACT:Office",
                                        "COMMENT:Bring coffee",
                                        "CATEGORIES:Work",
                                        "RESOURCES:Projector",
                                        "CLASS:CONFIDENTIAL",
                                        "STATUS:TENTATIVE",
                                        "TRANSP:OPAQUE",
                                        "BEGIN:VALARM",
                                        "ACTION:AUDIO",
                                        "TRIGGER:-PT1H",
                                        "END:VALARM"};
const std::vector<std::string> kKept = {"DTEND:20261220T110000Z",
                                        "DTSTAMP:20260101T000000Z",
                                        "DTSTART:20261220T100000Z",
                                        "RRULE:FREQ=WEEKLY;COUNT=3",
                                        "STATUS:TENTATIVE",
                                        "TRANSP:OPAQUE",
                                        "UID:f"};

std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    // Alarms after the properties, as Shown gives them.
    const bool alarm_a = a.starts_with("VALARM"), alarm_b = b.starts_with("VALARM");
    return alarm_a != alarm_b ? alarm_b : a < b;
  });
  return lines;
}

const std::vector<std::string> kSimple = {
    "UID:s",         "DTSTART:20261220T100000Z", "SUMMARY:Lunch", "BEGIN:VALARM", "ACTION:DISPLAY",
    "TRIGGER:-PT5M", "DESCRIPTION:soon",         "END:VALARM"};

const ChangeRow kChangeRows[] = {
    {"busy-only", {"-busy-only"}, kFull, With(kKept, {"CLASS:PRIVATE", "SUMMARY:Busy"})},
    {"busy-only with an alarm of its own",
     {"-busy-only", "-alarms", "15m"},
     kFull,
     With(kKept, {"CLASS:PRIVATE", "SUMMARY:Busy", "VALARM ACTION:DISPLAY DESCRIPTION:Busy TRIGGER:-PT15M"})},
    {"busy-only with a prefix",
     {"-busy-only", "-prefix", "Anna: "},
     kFull,
     With(kKept, {"CLASS:PRIVATE", "SUMMARY:Anna: Busy"})},
    {"prefix, alarm and transparent",
     {"-prefix", "[Club] ", "-alarms", "1d", "-transp", "transparent"},
     kSimple,
     {"DTSTART:20261220T100000Z", "SUMMARY:[Club] Lunch", "TRANSP:TRANSPARENT", "UID:s",
      "VALARM ACTION:DISPLAY DESCRIPTION:[Club] Lunch TRIGGER:-P1D"}},
    {"prefix escaped as text",
     {"-prefix", "A, B; "},
     kSimple,
     {"DTSTART:20261220T100000Z", "SUMMARY:A\\, B\\; Lunch", "UID:s",
      "VALARM ACTION:DISPLAY DESCRIPTION:soon TRIGGER:-PT5M"}},
    {"alarms dropped", {"-alarms", "drop"}, kSimple, {"DTSTART:20261220T100000Z", "SUMMARY:Lunch", "UID:s"}},
    {"alarm of a week",
     {"-alarms", "1w"},
     kSimple,
     {"DTSTART:20261220T100000Z", "SUMMARY:Lunch", "UID:s", "VALARM ACTION:DISPLAY DESCRIPTION:Lunch TRIGGER:-P1W"}},
    {"alarm of a day and a half",
     {"-alarms", "1d12h30m"},
     kSimple,
     {"DTSTART:20261220T100000Z", "SUMMARY:Lunch", "UID:s",
      "VALARM ACTION:DISPLAY DESCRIPTION:Lunch TRIGGER:-P1DT12H30M"}},
    {"alarm of 90 seconds",
     {"-alarms", "90s"},
     kSimple,
     {"DTSTART:20261220T100000Z", "SUMMARY:Lunch", "UID:s",
      "VALARM ACTION:DISPLAY DESCRIPTION:Lunch TRIGGER:-PT1M30S"}},
    {"alarm without a summary",
     {"-alarms", "10m"},
     {"UID:n", "DTSTART:20261220T100000Z"},
     {"DTSTART:20261220T100000Z", "UID:n", "VALARM ACTION:DISPLAY DESCRIPTION:Reminder TRIGGER:-PT10M"}},
    {"opaque", {"-transp", "opaque"}, {"UID:t", "TRANSP:TRANSPARENT"}, {"TRANSP:OPAQUE", "UID:t"}},
    {"transparent", {"-transp", "transparent"}, {"UID:t"}, {"TRANSP:TRANSPARENT", "UID:t"}},
    {"kept as it is",
     {"-transp", "keep", "-alarms", "keep"},
     kSimple,
     {"DTSTART:20261220T100000Z", "SUMMARY:Lunch", "UID:s", "VALARM ACTION:DISPLAY DESCRIPTION:soon TRIGGER:-PT5M"}},
};

class ShapeChangeTest : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(ShapeChangeTest, ChangesTheEventAndThenNothingMore) {
  auto event = Event(GetParam().event);
  ASSERT_TRUE(event);
  const Choices choices = Parsed(GetParam().args);
  const std::vector<std::string> before = Shown(*event);
  EXPECT_EQ(ChangeEvent(*event, choices), before != GetParam().after);
  EXPECT_EQ(Shown(*event), GetParam().after);
  // The same event read again comes out the same: a second run writes
  // nothing.
  auto again = Event(GetParam().event);
  ChangeEvent(*again, choices);
  EXPECT_EQ(Shown(*again), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Table, ShapeChangeTest, ::testing::ValuesIn(kChangeRows),
                         CaseNames([](const ChangeRow& r) { return r.name; }));

// The whole step.
const std::vector<std::string> kFeed = {
    // A series judged by its master; its override mentions the other team.
    "BEGIN:VEVENT",
    "UID:series",
    "DTSTAMP:20260101T000000Z",
    "DTSTART:20261207T180000Z",
    "RRULE:FREQ=WEEKLY",
    "SUMMARY:Team A training",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:series",
    "DTSTAMP:20260101T000000Z",
    "RECURRENCE-ID:20261214T180000Z",
    "DTSTART:20261215T180000Z",
    "SUMMARY:Team B joins",
    "END:VEVENT",
    // Another team's match.
    "BEGIN:VEVENT",
    "UID:other",
    "DTSTAMP:20260101T000000Z",
    "DTSTART:20261220T150000Z",
    "SUMMARY:Team B match",
    "END:VEVENT",
    // Overrides without their master, judged by the first.
    "BEGIN:VEVENT",
    "UID:orphan",
    "DTSTAMP:20260101T000000Z",
    "RECURRENCE-ID:20261201T100000Z",
    "DTSTART:20261201T100000Z",
    "SUMMARY:Team B friendly",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:orphan",
    "DTSTAMP:20260101T000000Z",
    "RECURRENCE-ID:20261208T100000Z",
    "DTSTART:20261208T100000Z",
    "SUMMARY:Team A friendly",
    "END:VEVENT",
    // Team A, long ago.
    "BEGIN:VEVENT",
    "UID:old",
    "DTSTAMP:20260101T000000Z",
    "DTSTART:20200101T100000Z",
    "SUMMARY:Team A final",
    "END:VEVENT",
};

std::chrono::system_clock::time_point RunStart() {
  return cctz::convert(cctz::civil_second(2026, 12, 17, 12, 0, 0), cctz::utc_time_zone());
}

std::vector<std::string> Uids(const std::vector<std::shared_ptr<ical::Component>>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(ical::FirstValue(e.get(), "UID") + " " + ical::FirstValue(e.get(), "SUMMARY"));
  return out;
}

TEST(ShapeEventsTest, LeavesOutGroupsAndChangesTheRest) {
  auto calendar = Calendar(kFeed);
  std::vector<std::shared_ptr<ical::Component>> events = calendar->children();
  testing::CapturedLog progress("ferrow: ");
  Counts counts = ShapeEvents(events, Parsed({"-include", "summary=Team A", "-past", "30d", "-prefix", "A: "}),
                              RunStart(), false, progress.logger());
  EXPECT_EQ(Uids(events), (std::vector<std::string>{"series A: Team A training", "series A: Team B joins"}));
  EXPECT_EQ(counts.kept, 2u);
  EXPECT_EQ(counts.left_out, 4u);
  EXPECT_EQ(progress.Messages(), std::vector<std::string>{"…chosen events: 2 kept, 4 left out"});
}

TEST(ShapeEventsTest, ADryRunListsWhatTheChoicesChange) {
  auto calendar = Calendar(kFeed);
  std::vector<std::shared_ptr<ical::Component>> events = calendar->children();
  testing::CapturedLog progress("ferrow: ");
  ShapeEvents(events, Parsed({"-exclude", "summary=final", "-transp", "transparent"}), RunStart(), true,
              progress.logger());
  EXPECT_EQ(progress.Messages(), (std::vector<std::string>{
                                     "…would change: \"series\" \"Team A training\" 20261207T180000Z",
                                     "…would change: \"other\" \"Team B match\" 20261220T150000Z",
                                     "…would change: \"orphan\" \"Team B friendly\" 20261201T100000Z",
                                     "…would leave out: \"old\" \"Team A final\" 20200101T100000Z",
                                     "…chosen events: 5 kept, 1 left out",
                                 }));
}

TEST(ShapeEventsTest, NoChoiceChangesNothingAndSaysNothing) {
  auto calendar = Calendar(kFeed);
  std::vector<std::shared_ptr<ical::Component>> events = calendar->children();
  testing::CapturedLog progress("ferrow: ");
  Counts counts = ShapeEvents(events, Choices(), RunStart(), true, progress.logger());
  EXPECT_EQ(events, calendar->children());
  EXPECT_EQ(counts.kept, 6u);
  EXPECT_TRUE(progress.Messages().empty());
}

TEST(ShapeEventsTest, ErrorEventsAreNeitherLeftOutNorChanged) {
  const std::string uid = std::string(kErrorEventUidPrefix) + "-x";
  auto calendar = Calendar({"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20260101T000000Z", "DTSTART:20000101T000000Z",
                            "SUMMARY:Ferrow: Source calendar errors", "DESCRIPTION:why", "END:VEVENT"});
  std::vector<std::shared_ptr<ical::Component>> events = calendar->children();
  testing::CapturedLog progress("ferrow: ");
  Counts counts = ShapeEvents(events, Parsed({"-include", "summary=nothing", "-past", "1d", "-busy-only"}), RunStart(),
                              false, progress.logger());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(counts.kept, 1u);
  EXPECT_EQ(ical::FirstValue(events[0].get(), "SUMMARY"), "Ferrow: Source calendar errors");
  EXPECT_EQ(ical::FirstValue(events[0].get(), "DESCRIPTION"), "why");
}

}  // namespace
}  // namespace ferrow::shape
