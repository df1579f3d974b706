// The time window over groups of events: single events on and off its
// edges, all-day events, zones, and recurring groups (a series that starts
// before the window and recurs into it, COUNT and UNTIL, EXDATE, RDATE,
// overrides moved into and out of it, the bound on instances).
#include "shape/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/sync/sync_test_util.h"

namespace ferrow::shape {
namespace {

using sync::testing::Calendar;

// The run starts 2026-12-17T12:00:00Z; the window is -past 30d -future 365d:
// [2026-11-17T12:00:00Z, 2027-12-17T12:00:00Z].
Window TestWindow() {
  cctz::time_zone utc = cctz::utc_time_zone();
  Window w;
  w.from = cctz::convert(cctz::civil_second(2026, 11, 17, 12, 0, 0), utc);
  w.to = cctz::convert(cctz::civil_second(2027, 12, 17, 12, 0, 0), utc);
  return w;
}

struct WindowRow {
  std::string name;
  std::vector<std::string> lines;  // the group's VEVENTs
  bool kept;
};

// A VEVENT of UID g with these properties.
std::vector<std::string> Ev(std::vector<std::string> props) {
  std::vector<std::string> out = {"BEGIN:VEVENT", "UID:g", "DTSTAMP:20260101T000000Z"};
  out.insert(out.end(), props.begin(), props.end());
  out.push_back("END:VEVENT");
  return out;
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> events) {
  std::vector<std::string> out;
  for (auto& e : events) out.insert(out.end(), e.begin(), e.end());
  return out;
}

const WindowRow kWindowRows[] = {
    // Single events.
    {"inside", Ev({"DTSTART:20261220T100000Z", "DTEND:20261220T110000Z"}), true},
    {"years before", Ev({"DTSTART:20100101T100000Z", "DTEND:20100101T110000Z"}), false},
    {"after the window", Ev({"DTSTART:20271217T120001Z", "DTEND:20271217T130000Z"}), false},
    {"starts on the window's end", Ev({"DTSTART:20271217T120000Z", "DTEND:20271217T130000Z"}), true},
    {"ends on the window's start", Ev({"DTSTART:20261117T110000Z", "DTEND:20261117T120000Z"}), false},
    {"ends a second into it", Ev({"DTSTART:20261117T110000Z", "DTEND:20261117T120001Z"}), true},
    {"no length on the window's start", Ev({"DTSTART:20261117T120000Z"}), true},
    {"no length a second before it", Ev({"DTSTART:20261117T115959Z"}), false},
    {"straddles the start", Ev({"DTSTART:20261101T000000Z", "DTEND:20261201T000000Z"}), true},
    {"duration reaches in", Ev({"DTSTART:20261117T100000Z", "DURATION:PT2H1S"}), true},
    {"duration falls short", Ev({"DTSTART:20261117T100000Z", "DURATION:PT2H"}), false},
    // All-day events on the edges: a DATE lasts one day.
    {"all-day on the first day", Ev({"DTSTART;VALUE=DATE:20261117"}), true},
    {"all-day the day before", Ev({"DTSTART;VALUE=DATE:20261116"}), false},
    {"all-day with its DTEND the day before", Ev({"DTSTART;VALUE=DATE:20261116", "DTEND;VALUE=DATE:20261117"}), false},
    {"all-day on the last day", Ev({"DTSTART;VALUE=DATE:20271217"}), true},
    {"all-day the day after", Ev({"DTSTART;VALUE=DATE:20271218"}), false},
    {"two-day event ending in it", Ev({"DTSTART;VALUE=DATE:20261116", "DTEND;VALUE=DATE:20261118"}), true},
    // Zones: a known zone by its offset, floating and unknown zones as UTC.
    {"New York ends in it",
     Ev({"DTSTART;TZID=America/New_York:20261117T063000", "DTEND;TZID=America/New_York:20261117T073000"}), true},
    {"New York ends before it",
     Ev({"DTSTART;TZID=America/New_York:20261117T053000", "DTEND;TZID=America/New_York:20261117T063000"}), false},
    {"floating as UTC", Ev({"DTSTART:20261117T113000", "DTEND:20261117T123000"}), true},
    {"floating before it as UTC", Ev({"DTSTART:20261117T103000", "DTEND:20261117T113000"}), false},
    {"unknown zone as UTC",
     Ev({"DTSTART;TZID=Mars/Olympus:20261117T113000", "DTEND;TZID=Mars/Olympus:20261117T123000"}), true},
    {"unknown zone before it as UTC",
     Ev({"DTSTART;TZID=Mars/Olympus:20261117T103000", "DTEND;TZID=Mars/Olympus:20261117T113000"}), false},
    // Series.
    {"weekly from 2020 recurs into it", Ev({"DTSTART:20200106T100000Z", "DTEND:20200106T110000Z", "RRULE:FREQ=WEEKLY"}),
     true},
    {"weekly in Berlin from 2020 recurs into it",
     Ev({"DTSTART;TZID=Europe/Berlin:20200106T100000", "DTEND;TZID=Europe/Berlin:20200106T110000",
         "RRULE:FREQ=WEEKLY;BYDAY=MO"}),
     true},
    {"yearly all-day birthday", Ev({"DTSTART;VALUE=DATE:19800301", "RRULE:FREQ=YEARLY"}), true},
    {"UNTIL before it",
     Ev({"DTSTART:20200106T100000Z", "DTEND:20200106T110000Z", "RRULE:FREQ=WEEKLY;UNTIL=20210101T000000Z"}), false},
    {"UNTIL reaches its first instance",
     Ev({"DTSTART:20260105T100000Z", "DTEND:20260105T110000Z", "RRULE:FREQ=WEEKLY;UNTIL=20261123T100000Z"}), true},
    {"UNTIL stops a week short",
     Ev({"DTSTART:20260105T100000Z", "DTEND:20260105T110000Z", "RRULE:FREQ=WEEKLY;UNTIL=20261123T095959Z"}), false},
    {"UNTIL in UTC for a Berlin series",
     Ev({"DTSTART;TZID=Europe/Berlin:20260105T110000", "DTEND;TZID=Europe/Berlin:20260105T120000",
         "RRULE:FREQ=WEEKLY;UNTIL=20261123T100000Z"}),
     true},
    {"UNTIL in UTC a second short for a Berlin series",
     Ev({"DTSTART;TZID=Europe/Berlin:20260105T110000", "DTEND;TZID=Europe/Berlin:20260105T120000",
         "RRULE:FREQ=WEEKLY;UNTIL=20261123T095959Z"}),
     false},
    {"COUNT reaches it", Ev({"DTSTART:20261001T100000Z", "DTEND:20261001T110000Z", "RRULE:FREQ=WEEKLY;COUNT=8"}), true},
    {"COUNT ends before it", Ev({"DTSTART:20261001T100000Z", "DTEND:20261001T110000Z", "RRULE:FREQ=WEEKLY;COUNT=7"}),
     false},
    {"daily three ending before it",
     Ev({"DTSTART:20261115T100000Z", "DTEND:20261115T110000Z", "RRULE:FREQ=DAILY;COUNT=3"}), false},
    {"daily four", Ev({"DTSTART:20261115T100000Z", "DTEND:20261115T110000Z", "RRULE:FREQ=DAILY;COUNT=4"}), true},
    {"its one instance in the window excluded",
     Ev({"DTSTART:20261115T100000Z", "DTEND:20261115T110000Z", "RRULE:FREQ=DAILY;COUNT=4", "EXDATE:20261118T100000Z"}),
     false},
    {"another instance excluded",
     Ev({"DTSTART:20261115T100000Z", "DTEND:20261115T110000Z", "RRULE:FREQ=DAILY;COUNT=4", "EXDATE:20261116T100000Z"}),
     true},
    {"EXDATE in a list in Berlin",
     Ev({"DTSTART;TZID=Europe/Berlin:20261115T110000", "DTEND;TZID=Europe/Berlin:20261115T120000",
         "RRULE:FREQ=DAILY;COUNT=4", "EXDATE;TZID=Europe/Berlin:20261116T110000,20261118T110000"}),
     false},
    {"the start itself excluded", Ev({"DTSTART:20261220T100000Z", "EXDATE:20261220T100000Z"}), false},
    {"RDATE in it", Ev({"DTSTART:20200106T100000Z", "DTEND:20200106T110000Z", "RDATE:20261201T100000Z"}), true},
    {"RDATE in its own zone",
     Ev({"DTSTART;TZID=Europe/Berlin:20200106T100000", "DTEND;TZID=Europe/Berlin:20200106T110000",
         "RDATE;TZID=America/New_York:20261117T063000"}),
     true},
    {"RDATE in its own zone, before it",
     Ev({"DTSTART;TZID=Europe/Berlin:20200106T100000", "DTEND;TZID=Europe/Berlin:20200106T110000",
         "RDATE;TZID=America/New_York:20261117T053000"}),
     false},
    {"RDATE before it", Ev({"DTSTART:20200106T100000Z", "DTEND:20200106T110000Z", "RDATE:20251201T100000Z"}), false},
    {"RDATE period in it", Ev({"DTSTART:20200106T100000Z", "RDATE;VALUE=PERIOD:20261117T110000Z/PT2H"}), true},
    {"RDATE period before it", Ev({"DTSTART:20200106T100000Z", "RDATE;VALUE=PERIOD:20261117T100000Z/20261117T113000Z"}),
     false},
    // Overrides.
    {"override moved into it",
     Join({Ev({"DTSTART:20260105T100000Z", "DTEND:20260105T110000Z", "RRULE:FREQ=WEEKLY;COUNT=2"}),
           Ev({"RECURRENCE-ID:20260112T100000Z", "DTSTART:20261201T100000Z", "DTEND:20261201T110000Z"})}),
     true},
    {"override moved out of it",
     Join({Ev({"DTSTART:20261201T100000Z", "DTEND:20261201T110000Z", "RRULE:FREQ=DAILY;COUNT=1"}),
           Ev({"RECURRENCE-ID:20261201T100000Z", "DTSTART:20200101T100000Z", "DTEND:20200101T110000Z"})}),
     false},
    {"override in Berlin moved out of it",
     Join({Ev({"DTSTART:20261201T100000Z", "DTEND:20261201T110000Z"}),
           Ev({"RECURRENCE-ID;TZID=Europe/Berlin:20261201T110000", "DTSTART:20200101T100000Z",
               "DTEND:20200101T110000Z"})}),
     false},
    {"overrides without their master",
     Join({Ev({"RECURRENCE-ID:20200106T100000Z", "DTSTART:20200106T100000Z"}),
           Ev({"RECURRENCE-ID:20200113T100000Z", "DTSTART:20261220T100000Z"})}),
     true},
    {"overrides without their master, all before it",
     Join({Ev({"RECURRENCE-ID:20200106T100000Z", "DTSTART:20200106T100000Z"})}), false},
    // When it cannot tell, the group is kept.
    {"a series that reaches the bound", Ev({"DTSTART:20200106T100000Z", "RRULE:FREQ=MINUTELY;COUNT=20000"}), true},
    {"a series just under the bound", Ev({"DTSTART:20200106T100000Z", "RRULE:FREQ=MINUTELY;COUNT=9000"}), false},
    {"no DTSTART", Ev({"SUMMARY:x"}), true},
    {"unreadable DTSTART", Ev({"DTSTART:2026-12-20"}), true},
    {"a rule of seconds that libical would search without end",
     Ev({"DTSTART:20200106T100000Z", "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"}), true},
    {"unreadable RRULE", Ev({"DTSTART:20200106T100000Z", "RRULE:FREQ=SOMETIMES"}), true},
    {"unreadable EXDATE", Ev({"DTSTART:20200106T100000Z", "EXDATE:soon"}), true},
};

class ShapeWindowTest : public ::testing::TestWithParam<WindowRow> {};

TEST_P(ShapeWindowTest, KeepsTheGroupWhenAnInstanceOverlaps) {
  auto calendar = Calendar(GetParam().lines);
  ASSERT_TRUE(calendar);
  EXPECT_EQ(InWindow(calendar->children(), TestWindow()), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Table, ShapeWindowTest, ::testing::ValuesIn(kWindowRows),
                         CaseNames([](const WindowRow& r) { return r.name; }));

TEST(ShapeWindowTest, AnOpenSideKeepsWhatLiesBeyondIt) {
  auto calendar = Calendar(Ev({"DTSTART:20100101T100000Z"}));
  Window open_past = TestWindow();
  open_past.from = ical::Instant::min();
  EXPECT_TRUE(InWindow(calendar->children(), open_past));
  auto later = Calendar(Ev({"DTSTART:20400101T100000Z", "RRULE:FREQ=DAILY"}));
  Window open_future = TestWindow();
  open_future.to = ical::Instant::max();
  EXPECT_TRUE(InWindow(later->children(), open_future));
  EXPECT_FALSE(InWindow(later->children(), TestWindow()));
}

}  // namespace
}  // namespace ferrow::shape
