// Event equality: what a calendar user would see as a change is one; what a
// server does to the copy it stores is not.
#include "sync/equal.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/support/small_stack.h"
#include "tests/sync/sync_test_util.h"
#include "tests/support/case_name.h"

namespace ferrow::sync {
namespace {

using testing::DeepEvent;
using testing::Event;

// A feed event with a little of everything.
const std::vector<std::string> kFeedEvent = {
    "UID:board-1",
    "DTSTAMP:20250101T000000Z",
    "LAST-MODIFIED:20250101T000000Z",
    "SUMMARY:Board meeting",
    "DESCRIPTION:Agenda\\, minutes\\; budget",
    "LOCATION:Room 4\\, Building B\\, Berlin",
    "DTSTART;TZID=Europe/Berlin:20250303T100000",
    "DTEND;TZID=Europe/Berlin:20250303T110000",
    "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE",
    "EXDATE;TZID=Europe/Berlin:20250305T100000",
    "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT:mailto:ann@example.org",
    "BEGIN:VALARM",
    "ACTION:DISPLAY",
    "TRIGGER:-PT15M",
    "DESCRIPTION:Soon",
    "END:VALARM",
};

// Edits of an event's lines: the first line of that property name is
// replaced by the new line, or removed when the new line is empty; a name
// found nowhere, or "+", appends the new line.
using Edits = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> Edit(std::vector<std::string> lines, const Edits& edits) {
  for (const auto& [name, line] : edits) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.substr(0, l.find_first_of(";:")) == name;
    });
    if (it == lines.end()) {
      lines.push_back(line);
    } else if (line.empty()) {
      lines.erase(it);
    } else {
      *it = line;
    }
  }
  return lines;
}

struct EqualCase {
  std::string name;
  Edits feed;    // made to the feed event
  Edits stored;  // made to the feed event for the stored copy
};
inline void PrintTo(const EqualCase& c, std::ostream* os) { *os << c.name; }

bool Equal(const EqualCase& c) {
  Result<bool> got = EqualEvents(*Event(Edit(kFeedEvent, c.feed)), *Event(Edit(kFeedEvent, c.stored)));
  EXPECT_TRUE(got.ok()) << got.error().text();
  return got.value();
}


class ChangeTest : public ::testing::TestWithParam<EqualCase> {};
TEST_P(ChangeTest, IsDetected) { EXPECT_FALSE(Equal(GetParam())); }

// The feed event moved, re-titled, relocated, cancelled or re-scheduled, with
// its LAST-MODIFIED left as it was.
const ChangeTest::ParamType kChangesChangeTestRows[] = {
    EqualCase{"StartMovedByAnHour", {}, {{"DTSTART", "DTSTART;TZID=Europe/Berlin:20250303T090000"}}},
    EqualCase{"EndMoved", {}, {{"DTEND", "DTEND;TZID=Europe/Berlin:20250303T113000"}}},
    EqualCase{"DurationChanged",
              {{"DTEND", ""}, {"DURATION", "DURATION:PT1H"}},
              {{"DTEND", ""}, {"DURATION", "DURATION:PT90M"}}},
    EqualCase{"DurationInsteadOfEnd", {}, {{"DTEND", ""}, {"DURATION", "DURATION:PT2H"}}},
    EqualCase{"SameWallTimeInAnotherZone", {}, {{"DTSTART", "DTSTART;TZID=Europe/London:20250303T100000"}}},
    EqualCase{"AllDayInsteadOfTimed", {}, {{"DTSTART", "DTSTART;VALUE=DATE:20250303"}}},
    EqualCase{"SummaryChanged", {}, {{"SUMMARY", "SUMMARY:Board meeting (moved)"}}},
    EqualCase{"DescriptionChanged", {}, {{"DESCRIPTION", "DESCRIPTION:Agenda"}}},
    EqualCase{"LocationChanged", {}, {{"LOCATION", "LOCATION:Room 5\\, Building B\\, Berlin"}}},
    EqualCase{"LocationCaseChanged", {}, {{"LOCATION", "LOCATION:room 4\\, building b\\, berlin"}}},
    EqualCase{"RuleIntervalChanged", {}, {{"RRULE", "RRULE:FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,WE"}}},
    EqualCase{"RuleDayDropped", {}, {{"RRULE", "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO"}}},
    EqualCase{"RuleEnded", {}, {{"RRULE", "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20250401T000000Z"}}},
    EqualCase{"ExdateAdded", {}, {{"+", "EXDATE;TZID=Europe/Berlin:20250310T100000"}}},
    EqualCase{"ExdateAddedToTheSameLine",
              {},
              {{"EXDATE", "EXDATE;TZID=Europe/Berlin:20250305T100000,20250310T100000"}}},
    EqualCase{"Cancelled", {}, {{"STATUS", "STATUS:CANCELLED"}}},
    EqualCase{"AttendeeAdded", {}, {{"+", "ATTENDEE;CN=Bob:mailto:bob@example.org"}}},
    EqualCase{"AttendeeRoleChanged", {}, {{"ATTENDEE", "ATTENDEE;CN=Ann;ROLE=OPT-PARTICIPANT:mailto:ann@example.org"}}},
    EqualCase{"AlarmTriggerChanged", {}, {{"TRIGGER", "TRIGGER:-PT30M"}}},
    EqualCase{"MadePrivate", {}, {{"CLASS", "CLASS:PRIVATE"}}},
    EqualCase{"MadeFree", {}, {{"TRANSP", "TRANSP:TRANSPARENT"}}},
    EqualCase{"CategoryAdded", {{"CATEGORIES", "CATEGORIES:Board"}}, {{"CATEGORIES", "CATEGORIES:Board,Finance"}}},
    EqualCase{"UrlAdded", {}, {{"URL", "URL:https://example.org/board"}}},
    EqualCase{"UnknownPropertyChanged", {{"X-ROOM", "X-ROOM:4"}}, {{"X-ROOM", "X-ROOM:5"}}},
    EqualCase{"UnknownPropertyChangedAfterAnEscapedComma",
              {{"X-ROOM", "X-ROOM:4\\, B"}},
              {{"X-ROOM", "X-ROOM:4\\, C"}}},
    EqualCase{"UnknownPropertyUriChangedBeforeAComma",
              {{"X-PLACE", "X-PLACE;VALUE=URI:geo:52.38,7.52"}},
              {{"X-PLACE", "X-PLACE;VALUE=URI:geo:52.39,7.52"}}},
    EqualCase{"PlaceMoved", {{"GEO", "GEO:38.90;-77.01"}}, {{"GEO", "GEO:38.91;-77.01"}}},
    EqualCase{"AttendeeAccepted", {}, {{"ATTENDEE", "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:ann@example.org"}}},
    EqualCase{"ReplyRequested",
              {{"ATTENDEE", "ATTENDEE;CN=Ann;RSVP=FALSE:mailto:ann@example.org"}},
              {{"ATTENDEE", "ATTENDEE;CN=Ann;RSVP=TRUE:mailto:ann@example.org"}}},
    EqualCase{"OrganizerNamed",
              {{"ORGANIZER", "ORGANIZER;CN=jane@example.org:mailto:jane@example.org"}},
              {{"ORGANIZER", "ORGANIZER;CN=Jane Doe:mailto:jane@example.org"}}},
    EqualCase{"PlaceMovedInTheSixthDecimal", {{"GEO", "GEO:37.523247;-122.261296"}}, {{"GEO", "GEO:37.523248;-122.261296"}}},
    EqualCase{"ParameterValueChangedInsideItsSpaces",
              {{"ATTENDEE", "ATTENDEE;CN=Ann Lee :mailto:ann@example.org"}},
              {{"ATTENDEE", "ATTENDEE;CN=Ann Leo:mailto:ann@example.org"}}},
    EqualCase{"PlaceMovedBehindAnEscape", {{"GEO", "GEO:38.90;-77.01"}}, {{"GEO", "GEO:38.90\\;-77.02"}}},
    EqualCase{"ParameterValueFilledIn", {}, {{"ATTENDEE", "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;X-TITLE=Chair:mailto:ann@example.org"}}}};

INSTANTIATE_TEST_SUITE_P(Changes, ChangeTest, ::testing::ValuesIn(kChangesChangeTestRows),
    RowName);

class NormalisationTest : public ::testing::TestWithParam<EqualCase> {};
TEST_P(NormalisationTest, IsNoChange) { EXPECT_TRUE(Equal(GetParam())); }

// What the servers measured do to what they store, and what a feed renews
// on every export.
const NormalisationTest::ParamType kServerNormalisationsNormalisationTestRows[] = {
    EqualCase{"Refolded", {}, {{"DESCRIPTION", "DESCRIPTION:Agenda\\, min\r\n utes\\; bu\r\n\tdget"}}},
    EqualCase{"RuleReorderedDefaultsDropped",
              {{"RRULE", "RRULE:FREQ=WEEKLY;INTERVAL=1;WKST=MO;BYDAY=WE,MO"}},
              {{"RRULE", "RRULE:BYDAY=MO,WE;FREQ=WEEKLY"}}},
    EqualCase{"RuleInLowerCase", {}, {{"RRULE", "RRULE:freq=weekly;byday=mo,we;interval=2"}}},
    EqualCase{"LeadingSpaceStripped", {{"DESCRIPTION", "DESCRIPTION: Agenda"}}, {{"DESCRIPTION", "DESCRIPTION:Agenda"}}},
    EqualCase{"TrailingSpaceStripped", {{"SUMMARY", "SUMMARY:Board meeting  "}}, {}},
    EqualCase{"EmptyDescriptionDropped", {{"DESCRIPTION", "DESCRIPTION:"}}, {{"DESCRIPTION", ""}}},
    EqualCase{"ClassPublicAdded", {}, {{"CLASS", "CLASS:PUBLIC"}}},
    EqualCase{"FloatingToUtc",
              {{"DTSTART", "DTSTART:20250303T100000"}},
              {{"DTSTART", "DTSTART:20250303T100000Z"}}},
    EqualCase{"ZoneToUtc", {}, {{"DTSTART", "DTSTART:20250303T090000Z"}}},
    EqualCase{"EscapedComma", {{"LOCATION", "LOCATION:Room 4, Building B, Berlin"}}, {}},
    EqualCase{"SemicolonEscapedCommaNot", {}, {{"DESCRIPTION", "DESCRIPTION:Agenda, minutes\\; budget"}}},
    EqualCase{"UpperCaseNewlineEscape",
              {{"SUMMARY", "SUMMARY:a\\nb"}},
              {{"SUMMARY", "SUMMARY:a\\Nb"}}},
    EqualCase{"ParametersInOtherCaseAndOrder",
              {},
              {{"ATTENDEE", "ATTENDEE;role=req-participant;CN=\"Ann\":MAILTO:Ann@Example.org"}}},
    EqualCase{"TzidQuoted", {}, {{"DTSTART", "DTSTART;TZID=\"Europe/Berlin\":20250303T100000"}}},
    EqualCase{"ValueTypeSpelledOut", {}, {{"DTEND", "DTEND;VALUE=DATE-TIME;TZID=Europe/Berlin:20250303T110000"}}},
    EqualCase{"DurationSpelledOtherwise",
              {{"DTEND", ""}, {"DURATION", "DURATION:PT60M"}},
              {{"DTEND", ""}, {"DURATION", "DURATION:PT1H"}}},
    EqualCase{"ExdatesSplitOverLines",
              {{"EXDATE", "EXDATE;TZID=Europe/Berlin:20250305T100000,20250310T100000"}},
              {{"+", "EXDATE;TZID=Europe/Berlin:20250310T100000"}}},
    EqualCase{"CategoriesSplitOverLines",
              {{"CATEGORIES", "CATEGORIES:Board,Finance"}},
              {{"CATEGORIES", "CATEGORIES:Finance"}, {"+", "CATEGORIES:Board"}}},
    EqualCase{"AlarmPropertiesReordered",
              {},
              {{"TRIGGER", "ACTION:DISPLAY"}, {"ACTION", "TRIGGER;RELATED=START:-PT15M"}}},
    EqualCase{"DtstampRenewed", {}, {{"DTSTAMP", "DTSTAMP:20250909T090909Z"}}},
    EqualCase{"LastModifiedRenewed", {}, {{"LAST-MODIFIED", "LAST-MODIFIED:20250909T090909Z"}}},
    EqualCase{"SequenceAndCreatedRenewed", {}, {{"SEQUENCE", "SEQUENCE:3"}, {"CREATED", "CREATED:20250909T090909Z"}}},
    EqualCase{"EmptyParameterDropped",
              {{"ATTENDEE", "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;X-TITLE=:mailto:ann@example.org"}},
              {}},
    EqualCase{"UnknownPropertyUriCutAtItsComma",
              {{"X-PLACE", "X-PLACE;VALUE=URI:geo:52.382762,7.528319"}},
              {{"X-PLACE", "X-PLACE;VALUE=URI:geo:52.382762"}}},
    EqualCase{"UnknownPropertyUriCommaEscaped",
              {{"X-PLACE", "X-PLACE;VALUE=URI:geo:52.382762,7.528319"}},
              {{"X-PLACE", "X-PLACE;VALUE=URI:geo:52.382762\\,7.528319"}}},
    EqualCase{"UnknownPropertyEscapedBackslashLost",
              {{"X-ALT-DESC", "X-ALT-DESC;FMTTYPE=text/html:<p>a</p>\\\\n<p>b</p>"}},
              {{"X-ALT-DESC", "X-ALT-DESC;FMTTYPE=text/html:<p>a</p>\\n<p>b</p>"}}},
    EqualCase{"PlaceNumbersWrittenAnew", {{"GEO", "GEO:38.90;-77.010"}}, {{"GEO", "GEO:+38.9;-77.01"}}},
    EqualCase{"AttendeeDefaultsAdded",
              {{"ATTENDEE", "ATTENDEE;CN=Ann;RSVP=FALSE:mailto:ann@example.org"}},
              {{"ATTENDEE", "ATTENDEE;PARTSTAT=NEEDS-ACTION;CN=Ann:mailto:ann@example.org"}}},
    // The mirror marks what it writes SCHEDULE-AGENT=CLIENT; an object an
    // earlier version wrote without it, or one a scheduling server marked
    // delivered (Cyrus: SCHEDULE-STATUS=1.2), is still the same event.
    EqualCase{"SchedulingAgentWrittenByTheMirror",
              {{"ATTENDEE", "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;SCHEDULE-AGENT=CLIENT:mailto:ann@example.org"},
               {"ORGANIZER", "ORGANIZER;SCHEDULE-AGENT=CLIENT:mailto:bo@example.org"}},
              {{"ORGANIZER", "ORGANIZER:mailto:bo@example.org"}}},
    EqualCase{"SchedulingStatusAddedByTheServer",
              {},
              {{"ATTENDEE", "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;SCHEDULE-STATUS=1.2:mailto:ann@example.org"}}},
    EqualCase{"SchedulingForcedSendDropped",
              {{"ATTENDEE", "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;SCHEDULE-FORCE-SEND=REQUEST:mailto:ann@example.org"}},
              {}},
    EqualCase{"OrganizerAddressAddedAsItsName",
              {{"ORGANIZER", "ORGANIZER:mailto:Jane@example.org"}},
              {{"ORGANIZER", "ORGANIZER;CN=jane@example.org:mailto:jane@example.org"}}},
    EqualCase{"PlaceRoundedToSixDecimals",
              {{"GEO", "GEO:37.5232475;-122.40775"}},
              {{"GEO", "GEO:37.523247;-122.407750"}}},
    EqualCase{"ParameterValueTrimmed",
              {{"ATTENDEE", "ATTENDEE;CN=Ann :mailto:ann@example.org"}},
              {{"ATTENDEE", "ATTENDEE;CN=Ann:mailto:ann@example.org"}}},
    EqualCase{"ZonePropertyOfTheEventDropped", {{"+", "TZID:America/Los_Angeles"}}, {}},
    EqualCase{"PlaceSemicolonEscaped", {{"GEO", "GEO:38.90;-77.01"}}, {{"GEO", "GEO:38.90\\;-77.01"}}},
    EqualCase{"ControlCharacterWrittenAsReplacement",
              {{"SUMMARY", std::string("SUMMARY:Board\x01meeting")}},
              {{"SUMMARY", "SUMMARY:Board\xef\xbf\xbdmeeting"}}}};

INSTANTIATE_TEST_SUITE_P(ServerNormalisations, NormalisationTest, ::testing::ValuesIn(kServerNormalisationsNormalisationTestRows),
    RowName);

// A repaired feed event holds properties built in code, whose parameters
// have no stored text; events whose properties are written alike are equal
// at once, so what sets them apart must still count.
TEST(EqualEvents, ParametersBuiltInCodeCount) {
  const std::vector<std::string> lines = {"UID:a", "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@example.org",
                                          "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT15M", "END:VALARM"};
  auto with = [&](ical::Property attendee) {
    auto event = Event(lines);
    event->RemoveProps("ATTENDEE");
    event->AddProp(std::move(attendee));
    return event;
  };
  auto accepted = with(ical::Property("ATTENDEE", "mailto:ann@example.org", {{"PARTSTAT", {"ACCEPTED"}}}));
  auto declined = with(ical::Property("ATTENDEE", "mailto:ann@example.org", {{"PARTSTAT", {"DECLINED"}}}));
  EXPECT_TRUE(EqualEvents(*accepted, *Event(lines)).value());
  EXPECT_TRUE(EqualEvents(*Event(lines), *accepted).value());
  EXPECT_FALSE(EqualEvents(*declined, *Event(lines)).value());
  EXPECT_FALSE(EqualEvents(*accepted, *declined).value());
  SeenForms forms({declined});
  EXPECT_FALSE(forms.Equal(*declined, *accepted).value());
  EXPECT_TRUE(forms.Equal(*declined, *with(ical::Property("ATTENDEE", "mailto:ann@example.org",
                                                           {{"PARTSTAT", {"DECLINED"}}}))).value());
  // The same properties, an alarm apart.
  std::vector<std::string> later = lines;
  later[4] = "TRIGGER:-PT5M";
  EXPECT_FALSE(EqualEvents(*Event(lines), *Event(later)).value());
}

TEST(EqualEvents, UnknownZoneKeepsItsWallTime) {
  auto a = Event({"UID:a", "DTSTART;TZID=custom_America/New_York:20250303T100000"});
  auto same = Event({"UID:a", "DTSTART;TZID=custom_America/New_York:20250303T100000"});
  auto moved = Event({"UID:a", "DTSTART;TZID=custom_America/New_York:20250303T110000"});
  EXPECT_TRUE(EqualEvents(*a, *same).value());
  EXPECT_FALSE(EqualEvents(*a, *moved).value());
}

TEST(EqualEvents, MalformedTimesCompareAsText) {
  auto a = Event({"UID:a", "DTEND:19970701T10300Z"});
  EXPECT_TRUE(EqualEvents(*a, *Event({"UID:a", "DTEND:19970701T10300Z"})).value());
  EXPECT_FALSE(EqualEvents(*a, *Event({"UID:a", "DTEND:19970701T10301Z"})).value());
}


// Nesting far deeper than the reader lets through (events built in code):
// forms and comparisons walk it on a small stack.
TEST(EqualEvents, DeepNestingIsWalkedWithoutAFramePerLevel) {
  // The form holds each level's form within its parent's, so its size grows
  // with the square of the depth: a thousand levels show the walk.
  constexpr int kDepth = 1000;
  auto a = DeepEvent({"UID:a", "SUMMARY:Deep"}, kDepth);
  auto same = DeepEvent({"UID:a", "SUMMARY:Deep"}, kDepth);
  auto deeper = DeepEvent({"UID:a", "SUMMARY:Deep"}, kDepth + 1);
  // The same lines in other words: equal by their forms alone.
  auto reworded = DeepEvent({"UID:a", "SUMMARY:Deep  "}, kDepth);
  ical::Component* bottom = reworded.get();
  while (!bottom->children().empty()) bottom = bottom->children()[0].get();
  bottom->AddProp(ical::Property("DTSTAMP", "20250101T000000Z"));
  bool equal_same = false, equal_deeper = true, equal_reworded = false;
  std::string form;
  ASSERT_TRUE(ferrow::testing::RunOnSmallStack([&] {
    equal_same = EqualEvents(*a, *same).value();
    equal_deeper = EqualEvents(*a, *deeper).value();
    equal_reworded = EqualEvents(*a, *reworded).value();
    form = SeenForm(*a);
  }));
  EXPECT_TRUE(equal_same);
  EXPECT_FALSE(equal_deeper);
  EXPECT_TRUE(equal_reworded);
  size_t levels = 0;
  for (size_t at = 0; (at = form.find("BEGIN:X-NESTED\n", at)) != std::string::npos; ++at) ++levels;
  EXPECT_EQ(levels, size_t{kDepth});
  EXPECT_NE(form.find(std::string("X-LEVEL:999\0END", 15)), std::string::npos);
}

}  // namespace
}  // namespace ferrow::sync
