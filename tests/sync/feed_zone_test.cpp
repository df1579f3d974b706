// The calendar's X-WR-TIMEZONE written into its floating times, and the zone
// definitions made from the system's database.
#include "sync/feed_zone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sync/sync_test_util.h"
#include "tests/support/case_name.h"

namespace ferrow::sync {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CapturedLog;
using testing::PropLines;

// The events of a calendar.
std::vector<std::shared_ptr<ical::Component>> EventsOf(const ical::Component& calendar) {
  std::vector<std::shared_ptr<ical::Component>> events;
  for (const auto& child : calendar.children()) {
    if (child->name() == "VEVENT") events.push_back(child);
  }
  return events;
}

struct PlaceCase {
  std::string name;
  std::vector<std::string> event;  // the event's property lines
  std::vector<std::string> want;   // its lines afterwards
};
inline void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceFloatingTimesTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceFloatingTimesTest, Places) {
  std::vector<std::string> inner = {"X-WR-TIMEZONE:US/Eastern"};
  for (const std::string& line : testing::EventLines(GetParam().event)) inner.push_back(line);
  auto calendar = testing::Calendar(inner);
  CapturedLog standard;
  PlaceFloatingTimes(*calendar, EventsOf(*calendar), standard);
  EXPECT_THAT(PropLines(*EventsOf(*calendar)[0]), ElementsAreArray(GetParam().want));
  EXPECT_THAT(standard.Lines(), IsEmpty());
}

const PlaceFloatingTimesTest::ParamType kCasesPlaceFloatingTimesTestRows[] = {
    PlaceCase{"FloatingStartAndEnd",
              {"UID:a", "DTSTART;VALUE=DATE-TIME:20110519T200000", "DTEND:20110519T203000"},
              {"UID:a", "DTSTART;VALUE=DATE-TIME;TZID=US/Eastern:20110519T200000",
               "DTEND;TZID=US/Eastern:20110519T203000"}},
    PlaceCase{"DaysUtcAndZonedTimesStay",
              {"UID:a", "DTSTART;VALUE=DATE:20250307", "DTEND:20250307T130000Z",
               "EXDATE;TZID=Europe/Berlin:20250314T100000", "RDATE;VALUE=PERIOD:20250320T100000/PT1H"},
              {"UID:a", "DTSTART;VALUE=DATE:20250307", "DTEND:20250307T130000Z",
               "EXDATE;TZID=Europe/Berlin:20250314T100000", "RDATE;VALUE=PERIOD:20250320T100000/PT1H"}},
    PlaceCase{"SeriesWithExceptionsAndUntilInUtc",
              {"UID:a", "DTSTART:20250306T090000", "RRULE:FREQ=WEEKLY;UNTIL=20250403T090000;BYDAY=TH",
               "EXDATE:20250320T090000,20250327T090000", "RDATE:20250308T090000Z,20250309T090000"},
              {"UID:a", "DTSTART;TZID=US/Eastern:20250306T090000",
               "RRULE:FREQ=WEEKLY;UNTIL=20250403T130000Z;BYDAY=TH",
               "EXDATE;TZID=US/Eastern:20250320T090000,20250327T090000",
               "RDATE:20250308T090000Z,20250309T130000Z"}},
    PlaceCase{"UntilOfAZonedStartStays",
              {"UID:a", "DTSTART:20250306T090000Z", "RRULE:FREQ=DAILY;UNTIL=20250310T090000"},
              {"UID:a", "DTSTART:20250306T090000Z", "RRULE:FREQ=DAILY;UNTIL=20250310T090000"}},
    PlaceCase{"MalformedTimesAreLeftForTheCheck",
              {"UID:a", "DTSTART:20250306T0900", "RECURRENCE-ID:20250306T090000"},
              {"UID:a", "DTSTART:20250306T0900", "RECURRENCE-ID;TZID=US/Eastern:20250306T090000"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaceFloatingTimesTest, ::testing::ValuesIn(kCasesPlaceFloatingTimesTestRows),
    RowName);

TEST(PlaceFloatingTimes, DefinesTheZoneOnceUnlessTheFeedDoes) {
  auto calendar = testing::Calendar({"X-WR-TIMEZONE: US/Eastern ", "BEGIN:VEVENT", "UID:a",
                                     "DTSTAMP:20110430T192946Z", "DTSTART:20110519T200000", "END:VEVENT",
                                     "BEGIN:VEVENT", "UID:b", "DTSTAMP:20110430T192946Z",
                                     "DTSTART:20130101T200000", "END:VEVENT"});
  CapturedLog standard;
  PlaceFloatingTimes(*calendar, EventsOf(*calendar), standard);
  ASSERT_EQ(calendar->children().size(), 3u);
  const ical::Component& zone = *calendar->children().back();
  ASSERT_EQ(zone.name(), "VTIMEZONE");
  EXPECT_EQ(zone.Prop("TZID")->value(), "US/Eastern");
  // 2010 to 2014: the start of 2010, then two changes a year.
  ASSERT_EQ(zone.children().size(), 11u);
  EXPECT_THAT(PropLines(*zone.children()[0]),
              ElementsAre("DTSTART:20100101T000000", "TZOFFSETFROM:-0500", "TZOFFSETTO:-0500", "TZNAME:EST"));
  EXPECT_EQ(zone.children()[1]->name(), "DAYLIGHT");
  EXPECT_THAT(PropLines(*zone.children()[1]),
              ElementsAre("DTSTART:20100314T020000", "TZOFFSETFROM:-0500", "TZOFFSETTO:-0400", "TZNAME:EDT"));
  EXPECT_EQ(zone.children()[2]->name(), "STANDARD");
  EXPECT_THAT(PropLines(*zone.children()[2]),
              ElementsAre("DTSTART:20101107T020000", "TZOFFSETFROM:-0400", "TZOFFSETTO:-0500", "TZNAME:EST"));
  EXPECT_THAT(PropLines(*zone.children()[10]), Contains("DTSTART:20141102T020000"));
  Result<std::string> encoded = ical::Encode(*calendar);
  EXPECT_TRUE(encoded.ok()) << encoded.error().text();

  // The feed's own definition is the one that travels.
  auto defined = testing::Calendar({"X-WR-TIMEZONE:Europe/Paris", "BEGIN:VTIMEZONE", "TZID:Europe/Paris",
                                    "END:VTIMEZONE", "BEGIN:VEVENT", "UID:a", "DTSTART:20240109T130000",
                                    "END:VEVENT"});
  PlaceFloatingTimes(*defined, EventsOf(*defined), standard);
  EXPECT_EQ(defined->children().size(), 2u);
  EXPECT_EQ(EventsOf(*defined)[0]->Prop("DTSTART")->Param("TZID"), "Europe/Paris");
  EXPECT_THAT(standard.Lines(), IsEmpty());
}

TEST(PlaceFloatingTimes, UnknownOrNoZoneChangesNothing) {
  for (const std::string named : {"X-WR-TIMEZONE:Mars/Olympus_Mons", "X-WR-TIMEZONE:../../etc/passwd",
                                   "X-WR-CALNAME:No zone"}) {
    SCOPED_TRACE(named);
    auto calendar = testing::Calendar({named, "BEGIN:VEVENT", "UID:a", "DTSTART:20110519T200000", "END:VEVENT"});
    CapturedLog standard;
    PlaceFloatingTimes(*calendar, EventsOf(*calendar), standard);
    EXPECT_EQ(calendar->children().size(), 1u);
    EXPECT_THAT(PropLines(*EventsOf(*calendar)[0]), ElementsAre("UID:a", "DTSTART:20110519T200000"));
    if (named.starts_with("X-WR-TIMEZONE:")) {
      EXPECT_THAT(standard.Lines(), ElementsAre("unknown time zone \"" + named.substr(14) +
                                                "\" in X-WR-TIMEZONE: floating times stay floating"));
    } else {
      EXPECT_THAT(standard.Lines(), IsEmpty());
    }
  }
}

TEST(ZoneDefinition, ZoneWithoutChangesIsItsOffsetAlone) {
  cctz::time_zone zone;
  ASSERT_TRUE(ical::LoadZone("Asia/Bangkok", &zone));
  auto definition = ZoneDefinition("Asia/Bangkok", zone, cctz::civil_year(2019), cctz::civil_year(2020));
  ASSERT_EQ(definition->children().size(), 1u);
  EXPECT_THAT(PropLines(*definition->children()[0]),
              ElementsAre("DTSTART:20190101T000000", "TZOFFSETFROM:+0700", "TZOFFSETTO:+0700", "TZNAME:+07"));
}

}  // namespace
}  // namespace ferrow::sync
