// Stored objects: what the run keeps of each object of the calendar, and
// that it is enough to tell them apart as the parsed events did.
#include "sync/stored.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "build_config.h"
#include "tests/support/case_name.h"
#include "tests/sync/sync_test_util.h"

namespace ferrow::sync {
namespace {

using testing::Event;

const std::string kStoredErrorUid = std::string(kErrorEventUidPrefix) + "-/cal/ferrow-run-10";

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(StoreObject, KeepsPathTagUidInstancesAndTheDigestsOfTheirForms) {
  const std::vector<std::string> master = {"UID:a", "SUMMARY:Weekly", "DTSTART;TZID=Europe/Berlin:20250303T100000",
                                           "RRULE:FREQ=WEEKLY"};
  const std::vector<std::string> moved = {"UID:a", "SUMMARY:Moved", "RECURRENCE-ID:20250310T090000Z",
                                          "DTSTART:20250310T110000Z"};
  caldav::CalendarObject object;
  object.path = "/cal/a.ics";
  object.etag = "tag-1";
  object.data = testing::Calendar(Joined(testing::EventLines(master), testing::EventLines(moved)));
  StoredObject stored = StoreObject(object, false);
  EXPECT_EQ(stored.path, "/cal/a.ics");
  EXPECT_EQ(stored.etag, "tag-1");
  EXPECT_TRUE(stored.readable);
  EXPECT_EQ(stored.events, 2u);
  EXPECT_TRUE(stored.one_uid);
  EXPECT_EQ(stored.uid, "a");
  EXPECT_TRUE(stored.error.ok());
  ASSERT_EQ(stored.instances.size(), 2u);
  EXPECT_EQ(stored.instances[0].key, "");
  EXPECT_EQ(stored.instances[1].key, "@1741597200");
  EXPECT_EQ(stored.instances[0].form, SeenDigest(*Event(master)));
  EXPECT_EQ(stored.instances[1].form, SeenDigest(*Event(moved)));
  EXPECT_NE(stored.instances[0].form, stored.instances[1].form);
  EXPECT_EQ(stored.shown, nullptr) << "only when asked for";
}

// A stored event takes its feed twin's digest only where that is its own:
// the same digests with the feed's events at hand as without.
TEST(StoreObject, FeedTwinsChangeNoDigest) {
  const std::vector<std::string> feed_lines = {"UID:a", "SUMMARY:Lunch", "DTSTART:20250115T120000Z"};
  std::vector<std::shared_ptr<ical::Component>> feed = {
      Event(feed_lines), Event({"UID:a", "RECURRENCE-ID:20250122T120000Z", "SUMMARY:Late lunch"})};
  const SeenForms forms(feed);
  const FeedTwins twins(feed, forms);
  const std::vector<std::vector<std::string>> stored_events = {
      feed_lines,                                                            // written alike
      {"DTSTART:20250115T120000Z", "SUMMARY:Lunch", "UID:a", "DTSTAMP:20250101T000000Z"},  // in another order
      {"UID:a", "SUMMARY:Lunch ", "DTSTART:20250115T120000Z"},              // the same to a user
      {"UID:a", "SUMMARY:Dinner", "DTSTART:20250115T120000Z"},              // changed
      {"UID:a", "RECURRENCE-ID:20250122T120000Z", "SUMMARY:Late lunch"},     // the twin of an instance
      {"UID:a", "RECURRENCE-ID:20250129T120000Z", "SUMMARY:Late lunch"},     // no twin
  };
  for (const std::vector<std::string>& lines : stored_events) {
    SCOPED_TRACE(lines[1]);
    caldav::CalendarObject object = testing::Object("/cal/a", lines);
    StoredObject with = StoreObject(object, false, &twins);
    ASSERT_EQ(with.instances.size(), 1u);
    EXPECT_EQ(with.instances[0].form, StoreObject(object, false).instances[0].form);
    EXPECT_EQ(with.instances[0].form, SeenDigest(*object.data->children()[0]));
  }
}

// What the dry run's listing shows, and whether the object is an error
// event of an earlier run (which the empty-feed check does not count).
struct StoreCase {
  std::string name;
  std::optional<std::vector<std::string>> inner;  // the calendar's lines; none: no data
  bool error_event;
  std::vector<std::string> shown;  // UID, SUMMARY, start
};

class StoreObjectTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreObjectTest, ShowsAndTellsErrorEvents) {
  const StoreCase& c = GetParam();
  caldav::CalendarObject object;
  object.path = "/cal/x";
  if (c.inner) object.data = testing::Calendar(*c.inner);
  StoredObject stored = StoreObject(object, true);
  EXPECT_EQ(IsErrorEvent(stored), c.error_event);
  ASSERT_TRUE(stored.shown);
  EXPECT_THAT((std::vector<std::string>{stored.shown->uid, stored.shown->summary, stored.shown->start}),
              ::testing::ElementsAreArray(c.shown));
}

const StoreCase kStoreCases[] = {
    {"an event", testing::EventLines({"UID:a", "SUMMARY:Lunch", "DTSTART;TZID=Europe/Berlin:20250303T120000"}), false,
     {"a", "Lunch", "20250303T120000 Europe/Berlin"}},
    {"an error event", testing::EventLines({"UID:" + kStoredErrorUid, "SUMMARY:Calendar Error: x"}), true,
     {kStoredErrorUid, "Calendar Error: x", "-"}},
    {"an error event first, another UID after it",
     Joined(testing::EventLines({"UID:" + kStoredErrorUid}), testing::EventLines({"UID:b"})), true, {kStoredErrorUid, "", "-"}},
    {"no data", std::nullopt, false, {"", "", "-"}},
    {"no event", std::vector<std::string>{"BEGIN:VTODO", "UID:t", "END:VTODO"}, false, {"", "", "-"}},
    {"an escaped UID shown raw", testing::EventLines({"UID:a\\,b", "DTSTART;VALUE=DATE:20250303"}), false,
     {"a\\,b", "", "20250303"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, StoreObjectTest, ::testing::ValuesIn(kStoreCases),
                         CaseNames([](const StoreCase& c) { return c.name; }));

// Whether an object names a zone it does not define: by a TZID parameter
// on any property of its events (and of what they nest), against its
// VTIMEZONEs' TZIDs read as text, escapes resolved.
struct ZoneCase {
  std::string name;
  std::vector<std::string> inner;  // the calendar's lines
  bool undefined_zone;
};

class UndefinedZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(UndefinedZoneTest, IsKeptWithTheObject) {
  caldav::CalendarObject object;
  object.path = "/cal/x";
  object.data = testing::Calendar(GetParam().inner);
  EXPECT_EQ(StoreObject(object, false).undefined_zone, GetParam().undefined_zone);
}

std::vector<std::string> Zone(const std::string& tzid) {
  return {"BEGIN:VTIMEZONE",     "TZID:" + tzid,      "BEGIN:STANDARD",        "DTSTART:19700101T000000",
          "TZOFFSETFROM:+0100", "TZOFFSETTO:+0100", "END:STANDARD", "END:VTIMEZONE"};
}

const ZoneCase kZoneCases[] = {
    {"no zone named", testing::EventLines({"UID:a", "DTSTART:20250303T120000Z"}), false},
    {"a zone defined", Joined(Zone("Club Time"), testing::EventLines({"UID:a", "DTSTART;TZID=Club Time:20250303T120000"})),
     false},
    {"a zone defined with an escape",
     Joined(Zone("Club\\, Time"), testing::EventLines({"UID:a", "DTSTART;TZID=\"Club, Time\":20250303T120000"})), false},
    {"a start in a zone not defined", testing::EventLines({"UID:a", "DTSTART;TZID=Club Time:20250303T120000"}), true},
    {"an escaped definition read raw does not name it",
     Joined(Zone("Club\\, Time"), testing::EventLines({"UID:a", "DTSTART;TZID=\"Club\\, Time\":20250303T120000"})),
     true},
    {"an exception date in another zone",
     Joined(Zone("Club Time"), testing::EventLines({"UID:a", "DTSTART;TZID=Club Time:20250303T120000",
                                                    "RRULE:FREQ=DAILY", "EXDATE;TZID=Europe/Berlin:20250304T120000"})),
     true},
    {"an override's recurrence in a zone not defined",
     Joined(testing::EventLines({"UID:a", "DTSTART:20250303T120000Z", "RRULE:FREQ=DAILY"}),
            testing::EventLines({"UID:a", "RECURRENCE-ID;TZID=Club Time:20250304T120000",
                                 "DTSTART:20250304T130000Z"})),
     true},
};
INSTANTIATE_TEST_SUITE_P(Cases, UndefinedZoneTest, ::testing::ValuesIn(kZoneCases),
                         CaseNames([](const ZoneCase& c) { return c.name; }));

}  // namespace
}  // namespace ferrow::sync
