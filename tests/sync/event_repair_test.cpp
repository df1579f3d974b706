// FixEvent, the wrapper calendar and the write-failure error event: what is
// built before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_config.h"
#include "sync/equal.h"
#include "sync/repair.h"
#include "sync/write.h"
#include "tests/support/small_stack.h"
#include "tests/sync/sync_test_util.h"
#include "tests/support/case_name.h"

namespace ferrow::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using testing::CapturedLog;
using testing::DeepEvent;
using testing::Event;
using testing::PropLines;

// 2025-03-04T05:06:07.8Z
const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::from_time_t(1741064767) + std::chrono::milliseconds(800);

// One table row for FixEvent: props builds the feed event, every line in want must be present
// afterwards, and every name in gone must be absent. Because want is checked as a superset, lines
// the row does not list may remain or be added.
struct FixCase {
  std::string name;
  std::vector<std::string> props;  // the feed event's lines
  std::vector<std::string> want;   // lines it holds afterwards
  std::vector<std::string> gone;   // names of properties it no longer has
};
// Prints only the row name, so a failing row is reported by its name instead of a dump of all its
// fields.
inline void PrintTo(const FixCase& c, std::ostream* os) { *os << c.name; }

// Instantiated twice below, as Text and Missing, with one shared test body.
class FixEventTest : public ::testing::TestWithParam<FixCase> {};

// Repairs the event, checks the row, then repairs the result again with a clock an hour later to
// show the repair settles after one pass. Last, it wraps and encodes the event, so every repaired
// row must be writable.
TEST_P(FixEventTest, Repairs) {
  const FixCase& c = GetParam();
  auto event = Event(c.props);
  // FixEvent edits the event in place and returns an Error whose text is empty when the event is
  // fit. The clock is used only when a DTSTAMP has to be made up.
  Error unfit = FixEvent(*event, kNow);
  // The rows show repairs; most events have no start, which is refused
  // after them (FixEventTimesTest).
  const bool startless = event->Prop("DTSTART") == nullptr && unfit.text() == "ical: VEVENT has no DTSTART";
  EXPECT_TRUE(unfit.ok() || startless) << unfit.text();
  // Kept so the second repair can be compared with it line for line.
  std::vector<std::string> lines = PropLines(*event);
  EXPECT_THAT(lines, IsSupersetOf(c.want));
  for (const std::string& name : c.gone) EXPECT_EQ(event->Prop(name), nullptr) << name;
  // Each row must end with exactly one DTSTAMP and one UID, whether they were given, derived or
  // left after repeats were dropped.
  EXPECT_EQ(event->CountProps("DTSTAMP"), 1u);
  EXPECT_EQ(event->CountProps("UID"), 1u);
  // The later clock must not change the outcome: DTSTAMP already exists after the first pass, so
  // no new stamp is made and the error text stays the same.
  EXPECT_EQ(FixEvent(*event, kNow + std::chrono::hours(1)).text(), unfit.text());
  EXPECT_EQ(PropLines(*event), lines) << "a second repair changes nothing";
  // No zones are passed, so this also shows that an unknown or custom TZID does not block
  // encoding.
  EXPECT_TRUE(ical::Encode(*WrapEvents({event}, {})).ok());
}

// A fixed stamp, so the text rows do not also test DTSTAMP derivation.
const std::string kStamp = "DTSTAMP:20250101T000000Z";

const FixEventTest::ParamType kTextFixEventTestRows[] = {
    FixCase{"PlainTextUnchanged", {"UID:a", kStamp, "SUMMARY:Team lunch"}, {"SUMMARY:Team lunch"}, {}},
    FixCase{"EscapedCommaStays", {"UID:a", kStamp, "SUMMARY:Lunch\\, room 2"}, {"SUMMARY:Lunch\\, room 2"}, {}},
    FixCase{"BareCommaEscaped", {"UID:a", kStamp, "SUMMARY:Lunch, room 2"}, {"SUMMARY:Lunch\\, room 2"}, {}},
    FixCase{"BareSemicolonEscaped", {"UID:a", kStamp, "SUMMARY:a;b"}, {"SUMMARY:a\\;b"}, {}},
    FixCase{"EscapedBackslashStays", {"UID:a", kStamp, "SUMMARY:C:\\\\temp"}, {"SUMMARY:C:\\\\temp"}, {}},
    FixCase{"NewlineEscapesStay", {"UID:a", kStamp, "SUMMARY:one\\ntwo\\Nthree"}, {"SUMMARY:one\\ntwo\\Nthree"}, {}},
    FixCase{"StrayBackslashDoubled", {"UID:a", kStamp, "SUMMARY:a\\qb"}, {"SUMMARY:a\\\\qb"}, {}},
    FixCase{"TrailingBackslashDoubled", {"UID:a", kStamp, "SUMMARY:end\\"}, {"SUMMARY:end\\\\"}, {}},
    FixCase{"MixedEscapedAndBare", {"UID:a", kStamp, "SUMMARY:x\\, y, z"}, {"SUMMARY:x\\, y\\, z"}, {}},
    FixCase{"TypeThatNamesNoTypeDropped",
            {"UID:a", kStamp, "SUMMARY;VALUE=\"IBE150 NAME^n A285^n\";LANGUAGE=en:IBE150 NAME\\n A285\\n"},
            {"SUMMARY;LANGUAGE=en:IBE150 NAME\\n A285\\n"}, {}},
    FixCase{"StandardTypeKept", {"UID:a", kStamp, "URL;VALUE=URI:https://example.org/a,b"},
            {"URL;VALUE=URI:https://example.org/a,b"}, {}},
    FixCase{"ParametersKept",
            {"UID:a", kStamp, "SUMMARY;LANGUAGE=de:Mittag, Kantine"},
            {"SUMMARY;LANGUAGE=de:Mittag\\, Kantine"},
            {}},
    FixCase{"EveryTextPropertyEscaped",
            {"UID:a", kStamp, "LOCATION:Room 4, Building B, Berlin", "DESCRIPTION:a, b; c",
             "COMMENT:x, y", "CONTACT:Ann, 555", "X-NOTE:p, q"},
            {"LOCATION:Room 4\\, Building B\\, Berlin", "DESCRIPTION:a\\, b\\; c", "COMMENT:x\\, y",
             "CONTACT:Ann\\, 555", "X-NOTE:p\\, q"},
            {}},
    FixCase{"ListsKeepTheirCommas",
            {"UID:a", kStamp, "CATEGORIES:Board,Finance;Q1", "RESOURCES:Beamer,Room\\, big", "CATEGORIES:Team,Lunch"},
            {"CATEGORIES:Board,Finance\\;Q1", "RESOURCES:Beamer,Room\\, big", "CATEGORIES:Team,Lunch"},
            {}},
    FixCase{"StructuredAndOtherTypesLeftAlone",
            {"UID:a", kStamp, "REQUEST-STATUS:2.0;Success", "GEO:52.5;13.4", "URL:https://x.test/a,b",
             "DESCRIPTION;VALUE=URI:https://x.test/;c"},
            {"REQUEST-STATUS:2.0;Success", "GEO:52.5;13.4", "URL:https://x.test/a,b",
             "DESCRIPTION;VALUE=URI:https://x.test/;c"},
            {}},
    FixCase{"InvalidUtf8Replaced", {"UID:a", kStamp, "SUMMARY:caf\xe9!"}, {"SUMMARY:caf\xef\xbf\xbd!"}, {}},
    FixCase{"ControlCharactersReplaced",
            {"UID:a", kStamp, std::string("SUMMARY:a\0b", 11), "LOCATION:c\x01" "d\x7f" "e\tf",
             "DESCRIPTION:g\rh", "URL:https://x.test/\x1b"},
            {"SUMMARY:a\xef\xbf\xbd" "b", "LOCATION:c\xef\xbf\xbd" "d\xef\xbf\xbd" "e\tf",
             "DESCRIPTION:g\xef\xbf\xbdh", "URL:https://x.test/\xef\xbf\xbd"},
            {}},
    FixCase{"ParameterValuesCleaned",
            {"UID:a", kStamp, "ATTENDEE;CN=Jos\xe9 \x01:mailto:j@x.test"},
            {"ATTENDEE;CN=Jos\xef\xbf\xbd \xef\xbf\xbd;RSVP=FALSE;SCHEDULE-AGENT=CLIENT:mailto:j@x.test"},
            {}},
    FixCase{"EmptyPropertiesDropped",
            {"UID:a", kStamp, "RRULE:", "CATEGORIES:", "DESCRIPTION:  ", "LOCATION:x",
             "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT5M", "DESCRIPTION:", "END:VALARM"},
            {"LOCATION:x", "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT5M"},
            {"RRULE", "CATEGORIES", "DESCRIPTION"}},
    FixCase{"RepeatedLinesDropped",
            {"UID:a", kStamp, "RRULE:FREQ=WEEKLY;COUNT=20", "SUMMARY:x", "RRULE:FREQ=WEEKLY;COUNT=20",
             "ATTENDEE;CN=A:mailto:a@x.test", "ATTENDEE;CN=A:mailto:a@x.test", "ATTENDEE;CN=B:mailto:a@x.test"},
            {"RRULE:FREQ=WEEKLY;COUNT=20", "ATTENDEE;CN=A;RSVP=FALSE;SCHEDULE-AGENT=CLIENT:mailto:a@x.test",
             "ATTENDEE;CN=B;RSVP=FALSE;SCHEDULE-AGENT=CLIENT:mailto:a@x.test"},
            {}},
    FixCase{"AttendeeGetsTheDefaultRsvp",
            {"UID:a", kStamp, "ATTENDEE;CN=A;PARTSTAT=ACCEPTED:mailto:a@x.test", "ORGANIZER:mailto:o@x.test"},
            {"ATTENDEE;CN=A;PARTSTAT=ACCEPTED;RSVP=FALSE;SCHEDULE-AGENT=CLIENT:mailto:a@x.test",
             "ORGANIZER;SCHEDULE-AGENT=CLIENT:mailto:o@x.test"},
            {}},
    FixCase{"AttendeeRsvpKept",
            {"UID:a", kStamp, "ATTENDEE;RSVP=TRUE:mailto:a@x.test"},
            {"ATTENDEE;RSVP=TRUE;SCHEDULE-AGENT=CLIENT:mailto:a@x.test"},
            {}},
    // A mirror never schedules: a server with implicit scheduling would
    // otherwise send the attendees invitations in the owner's name.
    FixCase{"OrganizerAndAttendeesNeverSchedule",
            {"UID:a", kStamp, "ORGANIZER;CN=Alice;SCHEDULE-AGENT=SERVER:mailto:alice@x.test",
             "ATTENDEE;SCHEDULE-FORCE-SEND=REQUEST;RSVP=TRUE:mailto:bob@x.test",
             "ATTENDEE;SCHEDULE-AGENT=client;RSVP=FALSE:mailto:carol@x.test",
             "ATTENDEE;SCHEDULE-AGENT=CLIENT;SCHEDULE-AGENT=SERVER;RSVP=FALSE:mailto:dan@x.test",
             "BEGIN:VALARM", "ACTION:EMAIL", "TRIGGER:-PT5M", "SUMMARY:s", "DESCRIPTION:d",
             "ATTENDEE:mailto:alice@x.test", "END:VALARM"},
            {"ORGANIZER;CN=Alice;SCHEDULE-AGENT=CLIENT:mailto:alice@x.test",
             "ATTENDEE;RSVP=TRUE;SCHEDULE-AGENT=CLIENT:mailto:bob@x.test",
             "ATTENDEE;RSVP=FALSE;SCHEDULE-AGENT=CLIENT:mailto:carol@x.test",
             "ATTENDEE;RSVP=FALSE;SCHEDULE-AGENT=CLIENT:mailto:dan@x.test",
             // An alarm's attendee is who is reminded, no meeting's member.
             "ATTENDEE;RSVP=FALSE:mailto:alice@x.test"},
            {}},
    FixCase{"MarkedAttendeeKeptAsItIs",
            {"UID:a", kStamp, "ATTENDEE;SCHEDULE-AGENT=CLIENT;RSVP=FALSE:mailto:a@x.test"},
            {"ATTENDEE;SCHEDULE-AGENT=CLIENT;RSVP=FALSE:mailto:a@x.test"},
            {}},
    FixCase{"NestedTextEscaped",
            {"UID:a", kStamp, "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT5M", "DESCRIPTION:Go, now",
             "END:VALARM"},
            {"DESCRIPTION:Go\\, now"},
            {}}};

// RowName turns each row's name into the test name, so names must be unique within a suite and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Text, FixEventTest, ::testing::ValuesIn(kTextFixEventTestRows),
    RowName);

// Rows for values that are missing or derived. DTSTAMP comes from LAST-MODIFIED converted to UTC:
// Berlin 11:10:10 on 1 January, at UTC+1, gives 101010Z. Without a readable LAST-MODIFIED it comes
// from the run time cut to whole seconds, so 05:06:07.8 gives 050607Z. A DATE start gets a DTEND
// one day later unless it has a DURATION. A timed start with no end, or with an end equal to the
// start, becomes DURATION:PT1S. A UTC end of 18:00Z against a Lisbon start of 18:00 in June is
// 19:00 local time, so it is kept. UTC EXDATE and RDATE values of a floating start lose their Z.
const FixEventTest::ParamType kMissingFixEventTestRows[] = {
    FixCase{"DtstampFromLastModified",
            {"UID:a", "LAST-MODIFIED;TZID=Europe/Berlin:20240101T111010"},
            {"DTSTAMP:20240101T101010Z"},
            {}},
    FixCase{"DtstampFromTheRunsTime", {"UID:a"}, {"DTSTAMP:20250304T050607Z"}, {}},
    FixCase{"DtstampFromTheRunsTimeWhenLastModifiedIsUnreadable",
            {"UID:a", "LAST-MODIFIED;TZID=No/Such_Zone:20240101T000000"},
            {"DTSTAMP:20250304T050607Z"},
            {}},
    FixCase{"DateStartGetsTheNextDayAsEnd",
            {"UID:a", kStamp, "DTSTART;VALUE=DATE:20251231"},
            {"DTSTART;VALUE=DATE:20251231", "DTEND;VALUE=DATE:20260101"},
            {}},
    FixCase{"EightDigitsAreADate",
            {"UID:a", kStamp, "DTSTART:20250115", "EXDATE:20250116,20250117"},
            {"DTSTART;VALUE=DATE:20250115", "DTEND;VALUE=DATE:20250116",
             "EXDATE;VALUE=DATE:20250116,20250117"},
            {}},
    FixCase{"DateStartWithDurationKeepsIt",
            {"UID:a", kStamp, "DTSTART;VALUE=DATE:20250115", "DURATION:P2D"},
            {"DURATION:P2D"},
            {"DTEND"}},
    FixCase{"DateEndOnTheStartMovedToTheNextDay",
            {"UID:a", kStamp, "DTSTART;VALUE=DATE:20190101", "DTEND;VALUE=DATE:20190101"},
            {"DTSTART;VALUE=DATE:20190101", "DTEND;VALUE=DATE:20190102"},
            {}},
    FixCase{"DateEndAfterTheStartKept",
            {"UID:a", kStamp, "DTSTART;VALUE=DATE:20190101", "DTEND;VALUE=DATE:20190104"},
            {"DTEND;VALUE=DATE:20190104"},
            {}},
    // Cyrus refuses every event of no length.
    FixCase{"TimedStartLastsASecond",
            {"UID:a", kStamp, "DTSTART;TZID=Europe/Berlin:20250115T100000"},
            {"DURATION:PT1S"},
            {"DTEND"}},
    FixCase{"TimedEndOnTheStartLastsASecond",
            {"UID:a", kStamp, "DTSTART;TZID=Europe/Lisbon:20200601T180000",
             "DTEND;TZID=Europe/Lisbon:20200601T180000"},
            {"DTSTART;TZID=Europe/Lisbon:20200601T180000", "DURATION:PT1S"},
            {"DTEND"}},
    FixCase{"TimedEndElsewhereKept",
            {"UID:a", kStamp, "DTSTART;TZID=Europe/Lisbon:20200601T180000", "DTEND:20200601T180000Z"},
            {"DTEND:20200601T180000Z"},
            {"DURATION"}},
    FixCase{"FloatingStartLastsASecond",
            {"UID:a", kStamp, "DTSTART:20250115T100000"},
            {"DTSTART:20250115T100000", "DURATION:PT1S"},
            {"DTEND"}},
    FixCase{"TimedStartWithDurationKeepsIt",
            {"UID:a", kStamp, "DTSTART:20250115T100000Z", "DURATION:PT1H"},
            {"DURATION:PT1H"},
            {"DTEND"}},
    FixCase{"UtcExceptionsOfAFloatingStartFloat",
            {"UID:a", kStamp, "DTSTART:19960401T010000", "RRULE:FREQ=DAILY;COUNT=100",
             "EXDATE:19960402T010000Z,19960403T010000Z", "RDATE:19960501T010000Z,19960502T010000"},
            {"EXDATE:19960402T010000,19960403T010000", "RDATE:19960501T010000,19960502T010000"},
            {}},
    FixCase{"UtcExceptionsOfAZonedStartStay",
            {"UID:a", kStamp, "DTSTART;TZID=Europe/Berlin:19960401T010000", "RRULE:FREQ=DAILY;COUNT=100",
             "EXDATE:19960402T000000Z"},
            {"EXDATE:19960402T000000Z"},
            {}},
    FixCase{"ZoneOfTheFeedOnly",
            {"UID:a", kStamp, "DTSTART;TZID=custom_America/New_York:20250115T100000"},
            {"DTSTART;TZID=custom_America/New_York:20250115T100000"},
            {}}};

// Shares the FixEventTest body, including its idempotence and encoding checks.
INSTANTIATE_TEST_SUITE_P(Missing, FixEventTest, ::testing::ValuesIn(kMissingFixEventTestRows),
    RowName);

// Only byte-identical lines count as repeats. Two ATTENDEEs with the same address but different CN
// both stay, and repeats are also removed inside the nested VALARM.
TEST(FixEvent, KeepsOneOfEachRepeatedLineAndEveryOtherLine) {
  auto event = Event({"UID:a", kStamp, "DTSTART:20250101T100000Z", "RRULE:FREQ=WEEKLY;COUNT=20",
                      "RRULE:FREQ=WEEKLY;COUNT=20",
                      "ATTENDEE;CN=A:mailto:a@x.test", "ATTENDEE;CN=A:mailto:a@x.test",
                      "ATTENDEE;CN=B:mailto:a@x.test", "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT5M",
                      "TRIGGER:-PT5M", "END:VALARM"});
  ASSERT_TRUE(FixEvent(*event, kNow).ok());
  EXPECT_EQ(event->CountProps("RRULE"), 1u);
  EXPECT_EQ(event->CountProps("ATTENDEE"), 2u);
  // The VALARM is the event's only child here, so index 0 reaches it.
  EXPECT_EQ(event->children().at(0)->CountProps("TRIGGER"), 1u);
  // Two different rules stay two, and the writer refuses them.
  auto two = Event(
      {"UID:a", kStamp, "DTSTART:20250101T100000Z", "RRULE:FREQ=WEEKLY;COUNT=20", "RRULE:FREQ=DAILY;COUNT=20"});
  // FixEvent does not choose between different rules; that choice is left to the writer.
  ASSERT_TRUE(FixEvent(*two, kNow).ok());
  EXPECT_EQ(two->CountProps("RRULE"), 2u);
}

// The escaped value must still read back whole through GetText. The bare comma is escaped, and the
// already escaped semicolon is not escaped a second time. There is no DTSTAMP here, so one is
// derived as well.
TEST(FixEvent, KeepsTheTextReadable) {
  auto event = Event({"UID:a", "DTSTART:20250101T100000Z", "LOCATION:Room 4, Building B\\; Berlin"});
  ASSERT_TRUE(FixEvent(*event, kNow).ok());
  // GetText undoes the escaping, so the comma and semicolon come back as plain characters.
  Result<std::string> text = ical::GetText(*event, "LOCATION");
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(text.value(), "Room 4, Building B; Berlin") << "written whole, not cut at the comma";
}

// An event without a UID gets one derived from its content. DTSTAMP, LAST-MODIFIED and the run
// time are not part of that input, but moving DTSTART by an hour gives a different UID.
TEST(FixEvent, DerivesTheSameUidFromTheSameEventOnEveryRun) {
  const std::vector<std::string> props = {"SUMMARY:Lunch", "DTSTART:20250115T120000Z"};
  auto first = Event(props);
  // Same content as the first event, with far-future stamps, and repaired a day later below.
  auto second = Event({"SUMMARY:Lunch", "DTSTART:20250115T120000Z", "DTSTAMP:20991231T000000Z",
                       "LAST-MODIFIED:20991231T000000Z"});
  auto moved = Event({"SUMMARY:Lunch", "DTSTART:20250115T130000Z"});
  ASSERT_TRUE(FixEvent(*first, kNow).ok());
  ASSERT_TRUE(FixEvent(*second, kNow + std::chrono::hours(24)).ok());
  ASSERT_TRUE(FixEvent(*moved, kNow).ok());
  std::string uid(first->Prop("UID")->value());
  EXPECT_TRUE(uid.starts_with(std::string(kDerivedUidPrefix) + "-")) << uid;
  EXPECT_TRUE(IsDerivedUid(uid));
  EXPECT_EQ(second->Prop("UID")->value(), uid) << "stamps do not count";
  EXPECT_NE(moved->Prop("UID")->value(), uid);
  // A UID that a feed supplies itself is not mistaken for a derived one.
  EXPECT_FALSE(IsDerivedUid("a"));
}

// Events that are identical and have no UID would derive the same UID, so the second and third get
// -2 and -3. A UID of only whitespace counts as missing (events[3]), while events[1] keeps its own
// UID and takes no number.
TEST(FixEvents, NumbersIdenticalEventsWithoutUid) {
  std::vector<std::shared_ptr<ical::Component>> events = {
      Event({"SUMMARY:Same"}), Event({"UID:kept", "SUMMARY:Same"}), Event({"SUMMARY:Same"}),
      Event({"UID: ", "SUMMARY:Same"})};
  FixEvents(events, kNow);
  std::string uid(events[0]->Prop("UID")->value());
  EXPECT_TRUE(IsDerivedUid(uid));
  EXPECT_EQ(events[1]->Prop("UID")->value(), "kept");
  EXPECT_EQ(events[2]->Prop("UID")->value(), uid + "-2");
  EXPECT_EQ(events[3]->Prop("UID")->value(), uid + "-3");
  // Every event now has a UID, so the second pass keeps them all instead of numbering again.
  FixEvents(events, kNow);
  EXPECT_EQ(events[2]->Prop("UID")->value(), uid + "-2") << "a second pass keeps them";
}

// Components nested far deeper than the reader lets through (an event
// built in code): the repairs walk them on a small stack, each level
// mended, and the first malformed time found at the bottom.
TEST(FixEvent, WalksDeepNestingWithoutAFramePerLevel) {
  // Far deeper than a one-frame-per-level recursion could handle on the small stack used below.
  constexpr int kDepth = 20000;
  auto event = DeepEvent({"UID:a", kStamp, "DTSTART:20250115T120000Z"}, kDepth);
  ical::Component* bottom = event.get();
  while (!bottom->children().empty()) bottom = bottom->children()[0].get();
  // A value of only whitespace, which counts as empty and must be dropped at this depth.
  bottom->AddProp(ical::Property("X-EMPTY", " "));
  // Added as a repeat of a line already on this level; the count of one checked below shows
  // repeats are removed even this deep.
  bottom->AddProp(ical::Property("X-LEVEL", std::to_string(kDepth - 1)));  // a repeat
  // Dashes make this a malformed DATE-TIME, which is the error expected below.
  bottom->AddProp(ical::Property("DUE", "2025-01-15"));
  Error error;
  // The assertion on the returned flag stops the test before error is read if the run did not
  // complete.
  ASSERT_TRUE(ferrow::testing::RunOnSmallStack([&] { error = FixEvent(*event, kNow); }));
  EXPECT_EQ(error.text(), "ical: malformed DATE-TIME value \"2025-01-15\" in \"DUE\"");
  // Even though an error is returned, the blank and repeated lines on the bottom level were still
  // mended.
  EXPECT_EQ(bottom->Prop("X-EMPTY"), nullptr);
  EXPECT_EQ(bottom->CountProps("X-LEVEL"), 1u);
}

// want_error is compared with the returned Error's text, so an empty string means the event is fit
// (GoodTimes).
struct UnfitCase {
  std::string name;
  std::vector<std::string> props;
  std::string want_error;  // empty: fit
};
inline void PrintTo(const UnfitCase& c, std::ostream* os) { *os << c.name; }

class FixEventTimesTest : public ::testing::TestWithParam<UnfitCase> {};

TEST_P(FixEventTimesTest, Checks) {
  const UnfitCase& c = GetParam();
  // Every row starts with a UID and a stamp, so only the time values decide the result.
  std::vector<std::string> props = {"UID:a", kStamp};
  props.insert(props.end(), c.props.begin(), c.props.end());
  auto event = Event(props);
  EXPECT_EQ(FixEvent(*event, kNow).text(), c.want_error);
}

// Each malformed value is reported with the offending value and the property name. EXDATE lists
// are checked one item at a time (garbage in OneBadExdate), and PERIOD values and alarm TRIGGERs
// are checked too. GoodTimes covers a zoned start, DURATION, PERIODs given both as start/duration
// and as start/end, a DATE EXDATE and a DATE-TIME trigger.
const FixEventTimesTest::ParamType kCasesFixEventTimesTestRows[] = {
    UnfitCase{"ShortTime", {"DTSTART:19970701T090000Z", "DTEND:19970701T10300Z"},
              "ical: malformed DATE-TIME value \"19970701T10300Z\" in \"DTEND\""},
    UnfitCase{"MonthThirteen", {"DTSTART;TZID=Europe/Berlin:20251301T100000"},
              "ical: malformed DATE-TIME value \"20251301T100000\" in \"DTSTART\""},
    UnfitCase{"ShortDate", {"DTSTART;VALUE=DATE:2025011"},
              "ical: malformed DATE value \"2025011\" in \"DTSTART\""},
    UnfitCase{"DurationWithoutP", {"DTSTART:20250101T100000Z", "DURATION:1H"},
              "ical: malformed DURATION value \"1H\" in \"DURATION\""},
    UnfitCase{"OneBadExdate", {"EXDATE:20250101T100000Z,garbage"},
              "ical: malformed DATE-TIME value \"garbage\" in \"EXDATE\""},
    UnfitCase{"BadPeriod", {"RDATE;VALUE=PERIOD:20250101T100000Z/soon"},
              "ical: malformed PERIOD value \"20250101T100000Z/soon\" in \"RDATE\""},
    UnfitCase{"BadStamp", {"LAST-MODIFIED:2025"}, "ical: malformed DATE-TIME value \"2025\" in \"LAST-MODIFIED\""},
    UnfitCase{"BadAlarmTrigger", {"BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-15M", "END:VALARM"},
              "ical: malformed DURATION value \"-15M\" in \"TRIGGER\""},
    UnfitCase{"NoStart", {"SUMMARY:Conference", "DTEND:20250101T100000Z"}, "ical: VEVENT has no DTSTART"},
    UnfitCase{"GoodTimes",
              {"DTSTART;TZID=Europe/Berlin:20250101T100000", "DURATION:P1DT2H", "RDATE;VALUE=PERIOD:"
               "20250101T100000Z/PT1H,20250102T100000Z/20250102T110000Z",
               "EXDATE;VALUE=DATE:20250103", "BEGIN:VALARM", "ACTION:DISPLAY",
               "TRIGGER;VALUE=DATE-TIME:20241231T100000Z", "END:VALARM"},
              ""}};

// Named by RowName, like the other suites.
INSTANTIATE_TEST_SUITE_P(Cases, FixEventTimesTest, ::testing::ValuesIn(kCasesFixEventTimesTestRows),
    RowName);

// The repaired feed event equals its written copy on the next run, so the
// event is not rewritten every time.
TEST(FixEvent, WrittenCopyEqualsTheFeedEventNextRun) {
  // No DTSTAMP is given, so both copies derive it from LAST-MODIFIED and get the same stamp. The
  // SUMMARY holds every kind of escape.
  const std::vector<std::string> props = {"UID:a", "LAST-MODIFIED:20250101T000000Z",
                                          "SUMMARY;LANGUAGE=en:Lunch\\, room 2\\; \\\\o/",
                                          "DESCRIPTION:Bring, mugs", "DTSTART;VALUE=DATE:20250101"};
  auto feed = Event(props);
  ASSERT_TRUE(FixEvent(*feed, kNow).ok());
  // A second event from the same lines and clock stands in for the copy written on the previous
  // run.
  auto written = Event(props);
  ASSERT_TRUE(FixEvent(*written, kNow).ok());
  // No zones are needed because the start is a DATE.
  auto encoded = ical::Encode(*WrapEvents({written}, {}));
  ASSERT_TRUE(encoded.ok()) << encoded.error().text();
  auto stored = ical::Decode(std::string_view(encoded.value()));
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  // The event is the calendar's last child, since any VTIMEZONEs come before it.
  const ical::Component& copy = *stored.value()->children().back();
  // Result<bool> keeps a failed comparison apart from a plain mismatch.
  Result<bool> equal = EqualEvents(*feed, copy);
  ASSERT_TRUE(equal.ok());
  EXPECT_TRUE(equal.value()) << encoded.value();
}

// Lists each child's name, with its TZID property value appended when there is one, so the zone
// lists can be matched as plain strings.
std::vector<std::string> ChildNames(const ical::Component& c) {
  std::vector<std::string> names;
  for (const auto& child : c.children()) {
    std::string name(child->name());
    // The raw TZID property value is used, so escaped names appear still escaped (see the Bangkok
    // test).
    if (const ical::Property* tzid = child->Prop("TZID")) name += " " + std::string(tzid->value());
    names.push_back(name);
  }
  return names;
}

// A calendar built from one event with no zones has exactly two properties and the event as its
// only child.
TEST(WrapEvent, VersionProdidAndTheEventItself) {
  auto event = Event({"UID:a", "DTSTAMP:20250101T000000Z"});
  auto calendar = WrapEvents({event}, {});
  EXPECT_EQ(calendar->name(), "VCALENDAR");
  EXPECT_EQ(calendar->props().size(), 2u);
  EXPECT_EQ(calendar->Prop("VERSION")->value(), "2.0");
  EXPECT_EQ(calendar->Prop("PRODID")->value(),
            "-//" + std::string(kPublisherDomain) + "//NONSGML ferrow//EN");
  ASSERT_EQ(calendar->children().size(), 1u);
  // The calendar holds the same shared_ptr, so later changes to the event show in the calendar.
  EXPECT_EQ(calendar->children()[0].get(), event.get()) << "shared, not copied";
}

// The zones named by the first event are listed in the feed's order, not in the order the event
// mentions them: DTSTART names New York first, yet Berlin comes first because the feed defines it
// earlier. Tokyo is never named and is left out. Berlin is defined twice and appears once, and a
// TZID used only inside the alarm still counts.
TEST(WrapEvent, CarriesTheFeedsZonesTheEventNames) {
  auto feed = testing::Calendar({
      "BEGIN:VTIMEZONE", "TZID:Asia/Tokyo", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "X-FIRST:yes", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:America/New_York", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "X-FIRST:no", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:Custom Zone", "END:VTIMEZONE",
      "BEGIN:VEVENT", "UID:a", "DTSTAMP:20250101T000000Z",
      "DTSTART;TZID=America/New_York:20250101T100000",
      "DTEND;TZID=Europe/Berlin:20250101T200000", "EXDATE;TZID=Europe/Berlin:20250102T100000",
      "BEGIN:VALARM", "ACTION:DISPLAY", "X-WHEN;TZID=\"Custom Zone\":20250101T090000", "END:VALARM",
      "END:VEVENT",
      "BEGIN:VEVENT", "UID:b", "DTSTART;TZID=Not/InTheFeed:20250101T100000", "END:VEVENT",
      "BEGIN:VEVENT", "UID:c", "DTSTART:20250101T100000Z", "END:VEVENT",
  });
  auto zones = FeedTimezones(*feed);
  // Five, because FeedTimezones keeps both Berlin definitions.
  ASSERT_EQ(zones.size(), 5u);
  auto events = feed->children();
  // The five zones come first in the feed, so removing them leaves the events a, b and c.
  events.erase(events.begin(), events.begin() + 5);

  auto a = WrapEvents({events[0]}, zones);
  EXPECT_THAT(ChildNames(*a), ElementsAre("VTIMEZONE Europe/Berlin", "VTIMEZONE America/New_York",
                                          "VTIMEZONE Custom Zone", "VEVENT"));
  EXPECT_EQ(a->children()[0]->Prop("X-FIRST")->value(), "yes") << "the first definition, once";
  // zones[1] is the first Berlin definition, shared rather than copied.
  EXPECT_EQ(a->children()[0].get(), zones[1].get()) << "as the feed has it";

  // A TZID the feed does not define adds no zone and causes no failure; a UTC-only event needs
  // none.
  EXPECT_THAT(ChildNames(*WrapEvents({events[1]}, zones)), ElementsAre("VEVENT"));
  EXPECT_THAT(ChildNames(*WrapEvents({events[2]}, zones)), ElementsAre("VEVENT"));

  auto encoded = ical::Encode(*a);
  ASSERT_TRUE(encoded.ok()) << encoded.error().text();
}

// Zones are matched by the unescaped text of their names. The TZID property "Bangkok\, Hanoi"
// matches the quoted parameter with plain commas, and "Back\\slash" matches the raw parameter
// Back\slash.
TEST(WrapEvent, FindsAZoneByTheTextOfItsName) {
  // Exchange escapes the commas of a zone's name in its TZID property and
  // quotes them in the parameters that name it.
  auto feed = testing::Calendar({
      "BEGIN:VTIMEZONE", "TZID:(UTC+07:00) Bangkok\\, Hanoi\\, Jakarta", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:Back\\\\slash", "END:VTIMEZONE",
      "BEGIN:VEVENT", "UID:a", "DTSTART;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20190430T090000",
      "DTEND;TZID=Back\\slash:20190430T120000", "END:VEVENT",
  });
  auto zones = FeedTimezones(*feed);
  ASSERT_EQ(zones.size(), 2u);
  // Index 2 is the event that follows the two zones.
  auto wrapped = WrapEvents({feed->children()[2]}, zones);
  EXPECT_THAT(ChildNames(*wrapped), ElementsAre("VTIMEZONE (UTC+07:00) Bangkok\\, Hanoi\\, Jakarta",
                                                "VTIMEZONE Back\\\\slash", "VEVENT"));
}

// text is the server's refusal as received; want is what RefusalText should show.
struct RefusalCase {
  std::string name, text, want;
};
inline void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTextTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTextTest, Shows) {
  EXPECT_EQ(RefusalText(GetParam().text), GetParam().want);
}

// Line breaks, tabs and control characters run together into a single space, and the ends are
// trimmed. Invalid UTF-8 becomes U+FFFD. Long text is cut at 300 bytes and " […]" is added. The
// 27-byte prefix plus 273 x's reaches exactly 300 bytes. In the last row, 299 x's are followed by
// a two-byte é that would cross the limit, so the cut moves back to 299 bytes rather than
// splitting the character.
const RefusalTextTest::ParamType kCasesRefusalTextTestRows[] = {
    RefusalCase{"Plain", "400 Bad Request: Main component missing", "400 Bad Request: Main component missing"},
    RefusalCase{"LinesAndControlsAreOneSpace", "400 Bad Request:\r\n\tline one\n\x01\x7f line two \n",
                "400 Bad Request: line one line two"},
    RefusalCase{"InvalidUtf8", "403 Forbidden: caf\xe9", "403 Forbidden: caf\uFFFD"},
    RefusalCase{"LongTextIsCutAtACharacter", "500 Internal Server Error: " + std::string(280, 'x') + "\u00e9\u00e9\u00e9",
                "500 Internal Server Error: " + std::string(273, 'x') + " […]"},
    RefusalCase{"CutNotInsideACharacter", std::string(299, 'x') + "\u00e9tail", std::string(299, 'x') + " […]"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTextTest, ::testing::ValuesIn(kCasesRefusalTextTestRows),
    RowName);

// The zones named far down a deep event (built in code) are found on a small
// stack.
TEST(WrapEvent, FindsTheZonesOfDeepNestingWithoutAFramePerLevel) {
  // A feed with a single zone, Tokyo.
  auto zones = FeedTimezones(*testing::Calendar({"BEGIN:VTIMEZONE", "TZID:Asia/Tokyo", "END:VTIMEZONE"}));
  auto event = DeepEvent({"UID:a", kStamp}, 20000);
  ical::Component* bottom = event.get();
  while (!bottom->children().empty()) bottom = bottom->children()[0].get();
  // The only mention of the zone is 20000 levels down, in a TZID parameter.
  bottom->AddProp(ical::Property("X-WHEN", "20250101T090000", {{"TZID", {"Asia/Tokyo"}}}));
  std::shared_ptr<ical::Component> wrapped;
  ASSERT_TRUE(ferrow::testing::RunOnSmallStack([&] { wrapped = WrapEvents({event}, zones); }));
  ASSERT_TRUE(wrapped);
  // The deeply nested mention is enough to bring the Tokyo zone along.
  EXPECT_THAT(ChildNames(*wrapped), ElementsAre("VTIMEZONE Asia/Tokyo", "VEVENT"));
}

// Builds error events from lines. standard_ collects whatever ErrorEvent logs, and now_ equals
// kNow, so the day and stamp values in these tests can be stated exactly.
class ErrorEventTest : public ::testing::Test {
 protected:
  std::shared_ptr<ical::Component> Build(const std::vector<std::string>& props,
                                         std::chrono::system_clock::duration later = {}) {
    auto event = Event(props);
    return ErrorEvent(*event, now_ + later, standard_);
  }
  // Returns "<absent>" for a missing property, so absence can be compared as a string.
  std::string Value(const ical::Component& e, std::string_view name) {
    const ical::Property* p = e.Prop(name);
    return p ? std::string(p->value()) : "<absent>";
  }
  // 2025-03-04T05:06:07.8Z
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::from_time_t(1741064767) + std::chrono::milliseconds(800);
  CapturedLog standard_;
};

// Exactly six properties are made: DTSTAMP, UID, SUMMARY, DESCRIPTION and an all-day
// DTSTART/DTEND. LOCATION is not copied, and no COMMENT is added without a reason. Berlin 12:00 on
// 15 January becomes DATE 20250115 with an end of 20250116. The SUMMARY stays in its escaped form
// behind the prefix.
TEST_F(ErrorEventTest, Properties) {
  auto e = Build({"UID:a", "SUMMARY:Lunch\\, room 2", "DESCRIPTION:Bring mugs",
                  "DTSTART;TZID=Europe/Berlin:20250115T120000", "LOCATION:x"});
  EXPECT_EQ(e->name(), "VEVENT");
  EXPECT_EQ(Value(*e, "DTSTAMP"), "20250304T050607Z");
  // An event holding only the same UID gives the same error UID, so the other properties do not
  // feed into it.
  EXPECT_EQ(Value(*e, "UID"), ErrorEventUid(*Event({"UID:a"})));
  // rfind from position 0 works as a starts-with check.
  EXPECT_EQ(Value(*e, "UID").rfind(std::string(kErrorEventUidPrefix) + "-event-", 0), 0u);
  EXPECT_EQ(Value(*e, "SUMMARY"), "Calendar Error: Lunch\\, room 2");
  EXPECT_EQ(Value(*e, "DESCRIPTION"), "Calendar Error: Bring mugs");
  EXPECT_EQ(Value(*e, "DTSTART"), "20250115");
  EXPECT_EQ(e->Prop("DTSTART")->Param("VALUE"), "DATE");
  EXPECT_EQ(Value(*e, "DTEND"), "20250116");
  EXPECT_EQ(e->Prop("DTEND")->Param("VALUE"), "DATE");
  EXPECT_EQ(e->Prop("COMMENT"), nullptr);
  EXPECT_EQ(e->props().size(), 6u);
  EXPECT_THAT(e->children(), IsEmpty());
  // When every text can be read, nothing is logged.
  EXPECT_THAT(standard_.Lines(), IsEmpty());
}

// The same fault of the same event on a later run: the same UID and text,
// so the calendar keeps its error event; another event, or another text, is
// told apart.
TEST_F(ErrorEventTest, SameEventSameFaultGivesTheSameErrorEvent) {
  const std::vector<std::string> lunch{"UID:a", "SUMMARY:Lunch", "DTSTART:20250115T120000Z"};
  auto first = Build(lunch);
  // The same event 40 days later: the same UID and digest, only a newer stamp.
  auto later = Build(lunch, std::chrono::hours(24 * 40));
  EXPECT_EQ(Value(*first, "UID"), Value(*later, "UID"));
  EXPECT_NE(Value(*first, "DTSTAMP"), Value(*later, "DTSTAMP"));
  EXPECT_EQ(ErrorTextDigest(*first), ErrorTextDigest(*later));

  auto moved = Build({"UID:a", "SUMMARY:Lunch", "DTSTART:20250220T120000Z"});
  // The digest ignores the event's day but does include its SUMMARY.
  EXPECT_EQ(ErrorTextDigest(*first), ErrorTextDigest(*moved)) << "the day alone is no new fault";
  auto renamed = Build({"UID:a", "SUMMARY:Dinner", "DTSTART:20250115T120000Z"});
  EXPECT_EQ(Value(*first, "UID"), Value(*renamed, "UID"));
  EXPECT_NE(ErrorTextDigest(*first), ErrorTextDigest(*renamed));
  auto other = Build({"UID:b", "SUMMARY:Lunch", "DTSTART:20250115T120000Z"});
  EXPECT_NE(Value(*first, "UID"), Value(*other, "UID"));
  // An unreadable start adds a COMMENT, and that alone changes the digest.
  auto no_start = Build({"UID:a", "SUMMARY:Lunch", "DTSTART:2025"});
  EXPECT_NE(ErrorTextDigest(*first), ErrorTextDigest(*no_start)) << "its COMMENT tells the fault";
}

// Missing SUMMARY and DESCRIPTION still produce both properties, holding just the prefix.
TEST_F(ErrorEventTest, AbsentTextsGiveTheBarePrefix) {
  auto e = Build({"UID:a"});
  EXPECT_EQ(Value(*e, "SUMMARY"), "Calendar Error: ");
  EXPECT_EQ(Value(*e, "DESCRIPTION"), "Calendar Error: ");
}

// The value is read as a comma-separated list and only its first element is used, so "first,
// second, third" becomes "first".
TEST_F(ErrorEventTest, DescriptionWithBareCommasKeepsTheFirstElement) {
  auto e = Build({"UID:a", "DESCRIPTION:first, second, third"});
  EXPECT_EQ(Value(*e, "DESCRIPTION"), "Calendar Error: first");
}

// A text that cannot be read is left out entirely, unlike an absent one, and one log line per
// property gives its name and the GetText error.
TEST_F(ErrorEventTest, UnreadableTextIsLoggedAndLeftOut) {
  auto e = Build({"UID:a", "SUMMARY;VALUE=URI:http://x", "DESCRIPTION:bad \\q escape"});
  EXPECT_EQ(e->Prop("SUMMARY"), nullptr);
  EXPECT_EQ(e->Prop("DESCRIPTION"), nullptr);
  auto lines = standard_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The same lines are rebuilt here to obtain the exact GetText error texts the log should
  // contain.
  auto event = Event({"SUMMARY;VALUE=URI:http://x", "DESCRIPTION:bad \\q escape"});
  EXPECT_EQ(lines[0], "property \"SUMMARY\": " + ical::GetText(*event, "SUMMARY").error().text());
  EXPECT_EQ(lines[1], "property \"DESCRIPTION\": " + ical::GetText(*event, "DESCRIPTION").error().text());
}

TEST_F(ErrorEventTest, CommentGivesTheReasonAndThatOfAnUnreadableStart) {
  auto refused = Event({"UID:a", "DTSTART:20250115T100000Z"});
  // With a reason given, COMMENT is the prefix, a line break and the reason, escaped: the newline
  // becomes \n and the semicolon becomes \;.
  auto e = ErrorEvent(*refused, now_, standard_, "400 Bad Request: Main component missing; see log");
  EXPECT_EQ(Value(*e, "COMMENT"), "Calendar Error:\\n400 Bad Request: Main component missing\\; see log");
  EXPECT_EQ(Value(*e, "DTSTART"), "20250115");

  auto unreadable = Event({"UID:a", "DTSTART:tomorrow"});
  // The expected text is the error that reading DTSTART in UTC produces.
  const std::string why = ical::GetDateTime(*unreadable, "DTSTART", cctz::utc_time_zone()).error().text();
  e = ErrorEvent(*unreadable, now_, standard_, "503 Service Unavailable");
  // When the start cannot be read, its error is appended on a further line after the reason.
  EXPECT_EQ(Value(*e, "COMMENT"), ical::EscapeText("Calendar Error:\n503 Service Unavailable\n" + why));
  e = ErrorEvent(*unreadable, now_, standard_, why);
  // When the reason already is the start's error, it is written only once.
  EXPECT_EQ(Value(*e, "COMMENT"), ical::EscapeText("Calendar Error:\n" + why)) << "the same error once";
}

struct DayCase {
  std::string name;
  std::vector<std::string> props;
  std::string want_start, want_end;
  // When true, the start is expected to be unreadable, so a COMMENT holding its error must appear.
  bool want_comment;
};
inline void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

// Combines the ErrorEventTest fixture with table rows, so Build, now_ and standard_ are available
// to each row.
class ErrorEventDayTest : public ErrorEventTest, public ::testing::WithParamInterface<DayCase> {};

TEST_P(ErrorEventDayTest, Day) {
  const DayCase& c = GetParam();
  auto e = Build(c.props);
  EXPECT_EQ(Value(*e, "DTSTART"), c.want_start);
  EXPECT_EQ(Value(*e, "DTEND"), c.want_end);
  if (c.want_comment) {
    auto event = Event(c.props);
    std::string error = ical::GetDateTime(*event, "DTSTART", cctz::utc_time_zone()).error().text();
    EXPECT_EQ(Value(*e, "COMMENT"), ical::EscapeText("Calendar Error:\n" + error));
    // Checks that the escaped comment literally begins with a backslash-n, not a real line break.
    EXPECT_TRUE(Value(*e, "COMMENT").starts_with("Calendar Error:\\n"));
  } else {
    EXPECT_EQ(e->Prop("COMMENT"), nullptr);
  }
}

// The day is the start's date in its own zone: Tokyo 00:30 on 1 January is 15:30 UTC on 31
// December, and New York 23:00 is 04:00 UTC on 2 January, yet both stay on 20250101. A floating
// start is taken as UTC. The end is always the next day, rolling over months and years (20251231
// to 20260101, 20240228 to 20240229). An unreadable start, an unknown zone, or eight bare digits
// fall back to now_'s day, 20250304, with a COMMENT. Unlike FixEvent, eight bare digits are not
// read as a DATE here.
const ErrorEventDayTest::ParamType kCasesErrorEventDayTestRows[] = {
    DayCase{"NoStartIsToday", {"UID:a"}, "20250304", "20250305", false},
    DayCase{"UtcStart", {"DTSTART:20250115T235959Z"}, "20250115", "20250116", false},
    DayCase{"FloatingStartIsUtc", {"DTSTART:20250115T235959"}, "20250115", "20250116", false},
    DayCase{"DateStart", {"DTSTART;VALUE=DATE:20250115"}, "20250115", "20250116", false},
    DayCase{"EastOfUtcJustAfterMidnightKeepsTheLocalDay",
            {"DTSTART;TZID=Asia/Tokyo:20250101T003000"}, "20250101", "20250102", false},
    DayCase{"WestOfUtcLateEveningKeepsTheLocalDay",
            {"DTSTART;TZID=America/New_York:20250101T230000"}, "20250101", "20250102", false},
    DayCase{"MonthAndYearRollOver", {"DTSTART;VALUE=DATE:20251231"}, "20251231", "20260101", false},
    DayCase{"LeapDay", {"DTSTART:20240228T100000Z"}, "20240228", "20240229", false},
    DayCase{"UnparsableStartIsTodayWithComment", {"DTSTART:tomorrow"}, "20250304", "20250305", true},
    DayCase{"DateWithoutValueParameter", {"DTSTART:20250115"}, "20250304", "20250305", true},
    DayCase{"UnknownZone", {"DTSTART;TZID=Mars/Olympus_Mons:20250115T100000"}, "20250304",
            "20250305", true}};

// Named by RowName, like the other suites.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorEventDayTest, ::testing::ValuesIn(kCasesErrorEventDayTestRows),
    RowName);

}  // namespace
}  // namespace ferrow::sync
