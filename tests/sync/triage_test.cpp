#include "sync/equal.h"
#include "sync/triage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "build_config.h"
#include "tests/sync/sync_test_util.h"

namespace ferrow::sync {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CapturedLog;
using testing::Event;
using testing::Object;

const std::string kErrorUid = std::string(kErrorEventUidPrefix) + "-/cal/ferrow-run-10";

// An existing object: a path and the lines of its calendar data (inside
// BEGIN/END:VCALENDAR), or no data at all.
struct Existing {
  std::string path;
  std::optional<std::vector<std::string>> inner;
};

struct TriageCase {
  std::string name;
  std::vector<Existing> existing;
  std::vector<std::vector<std::string>> source;  // each: the event's property lines
  bool remove_errors_only;
  std::vector<int> want_add;  // indexes into source
  std::vector<std::string> want_remove;
  // Each line of the combined error, as a prefix (accessor wordings follow).
  std::vector<std::string> want_error_lines;
  std::vector<std::string> want_log;
};
inline void PrintTo(const TriageCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Ev(const std::string& uid, const std::string& summary = "Meeting") {
  return {"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20250101T000000Z", "SUMMARY:" + summary, "END:VEVENT"};
}

class TriageTest : public ::testing::TestWithParam<TriageCase> {};

TEST_P(TriageTest, Decides) {
  const TriageCase& c = GetParam();
  std::vector<caldav::CalendarObject> existing;
  for (const Existing& e : c.existing) {
    caldav::CalendarObject object;
    object.path = e.path;
    if (e.inner) object.data = testing::Calendar(*e.inner);
    existing.push_back(object);
  }
  std::vector<std::shared_ptr<ical::Component>> source;
  for (const auto& props : c.source) source.push_back(Event(props));

  CapturedLog standard;
  Triage got = triageEvents(source, existing, c.remove_errors_only, standard);

  std::vector<std::shared_ptr<ical::Component>> want_add;
  for (int i : c.want_add) want_add.push_back(source.at(i));
  EXPECT_THAT(got.to_add, ElementsAreArray(want_add)) << "the very source events, in source order";
  EXPECT_THAT(got.to_remove, ElementsAreArray(c.want_remove));
  if (c.want_error_lines.empty()) {
    EXPECT_TRUE(got.error.ok()) << got.error.text();
  } else {
    ASSERT_FALSE(got.error.ok());
    std::vector<std::string> lines;
    std::istringstream in(got.error.text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.want_error_lines.size()) << got.error.text();
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.want_error_lines[i]))
          << "line " << i << ": " << lines[i] << "\nwant prefix: " << c.want_error_lines[i];
    }
  }
  EXPECT_THAT(standard.Lines(), ElementsAreArray(c.want_log));
}

std::vector<std::string> Cal(std::vector<std::string> a, const std::vector<std::string>& b = {}) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TriageTest,
    ::testing::Values(
        TriageCase{"NoExistingObjectsAddsEverything", {}, {{"UID:a"}, {"UID:b"}}, true, {0, 1}, {}, {}, {}},
        TriageCase{"Row1NoCalendarData",
                   {{"/cal/x", std::nullopt}},
                   {},
                   true,
                   {},
                   {"/cal/x"},
                   {"existing missing data \"/cal/x\""},
                   {}},
        TriageCase{"Row2TwoEventsOverriddenInstance",
                   {{"/cal/x", Cal(Ev("a"), {"BEGIN:VEVENT", "UID:a", "RECURRENCE-ID:20250102T000000Z",
                                             "END:VEVENT"})}},
                   {{"UID:a", "SUMMARY:Meeting"}},
                   true,
                   {0},
                   {"/cal/x"},
                   {"expect single event \"/cal/x\": 2"},
                   {}},
        TriageCase{"Row2NoEventOnlyATodo",
                   {{"/cal/x", std::vector<std::string>{"BEGIN:VTODO", "UID:t", "END:VTODO"}}},
                   {},
                   false,
                   {},
                   {"/cal/x"},
                   {"expect single event \"/cal/x\": 0"},
                   {}},
        TriageCase{"Row2CountsOnlyDirectVeventChildren",
                   {{"/cal/x", Cal({"BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "END:VTIMEZONE"}, Ev("a"))}},
                   {{"UID:a", "SUMMARY:Meeting"}},
                   true,
                   {},
                   {},
                   {},
                   {}},
        TriageCase{"Row2BeforeRow3",
                   {{"/cal/x", Cal({"BEGIN:VEVENT", "UID;VALUE=URI:a", "END:VEVENT"},
                                   {"BEGIN:VEVENT", "UID;VALUE=URI:b", "END:VEVENT"})}},
                   {},
                   true,
                   {},
                   {"/cal/x"},
                   {"expect single event \"/cal/x\": 2"},
                   {}},
        TriageCase{"Row3UnreadableUid",
                   {{"/cal/x", std::vector<std::string>{"BEGIN:VEVENT", "UID:bad\\qescape", "END:VEVENT"}},
                    {"/cal/y", std::vector<std::string>{"BEGIN:VEVENT", "UID;VALUE=URI:u", "END:VEVENT"}}},
                   {},
                   true,
                   {},
                   {"/cal/x", "/cal/y"},
                   {"existing missing UID \"/cal/x\": ", "existing missing UID \"/cal/y\": "},
                   {}},
        TriageCase{"Row4ErrorEventsAreRemovedSilentlyUnderBothPolicies",
                   {{"/cal/e", Ev(kErrorUid)}},
                   {},
                   true,
                   {},
                   {"/cal/e"},
                   {},
                   {}},
        TriageCase{"Row5DuplicateUidKeepsTheFirstIndexed",
                   {{"/cal/a1", Ev("a", "One")}, {"/cal/a2", Ev("a", "Two")}},
                   {{"UID:a", "SUMMARY:One"}},
                   true,
                   {},
                   {"/cal/a2"},
                   {"duplicate UID \"/cal/a2\": \"a\""},
                   {}},
        TriageCase{"Row6UnchangedEventStays", {{"/cal/a", Ev("a")}}, {{"UID:a", "SUMMARY:Meeting"}}, true, {}, {}, {}, {}},
        TriageCase{"ChangedEventIsAddedAndItsOldPathRemoved",
                   {{"/cal/a", Ev("a", "Old")}, {"/cal/b", Ev("b")}},
                   {{"UID:b", "SUMMARY:Meeting"}, {"UID:a", "SUMMARY:New"}},
                   true,
                   {1},
                   {"/cal/a"},
                   {},
                   {}},
        TriageCase{"SourceUidUnreadableIsAddedWithAnError",
                   {{"/cal/a", Ev("a")}},
                   {{"UID:bad\\q", "SUMMARY:x"}, {"UID:a", "SUMMARY:Meeting"}},
                   false,
                   {0},
                   {},
                   {"source missing UID \"VEVENT\": "},
                   {}},
        TriageCase{"ComparisonErrorIsKeptUnchangedAndCountsAsChanged",
                   {{"/cal/a", Cal({"BEGIN:VEVENT", "UID:a", "LAST-MODIFIED:garbage", "END:VEVENT"})}},
                   {{"UID:a"}},
                   true,
                   {0},
                   {"/cal/a"},
                   {""},
                   {}},
        TriageCase{"UnknownRemovesEventsTheSourceLacks",
                   {{"/cal/a", Ev("a")}, {"/cal/b", Ev("b")}},
                   {{"UID:b", "SUMMARY:Meeting"}},
                   false,
                   {},
                   {"/cal/a"},
                   {},
                   {}},
        TriageCase{"ErrorKeepsEventsTheSourceLacks",
                   {{"/cal/a", Ev("a")}, {"/cal/b", Ev("b")}},
                   {{"UID:b", "SUMMARY:Meeting"}},
                   true,
                   {},
                   {},
                   {},
                   {}},
        TriageCase{"EmptySourceUnderUnknownRemovesAllIndexed",
                   {{"/cal/x", std::nullopt}, {"/cal/a", Ev("a")}, {"/cal/b", Ev("b")}},
                   {},
                   false,
                   {},
                   {"/cal/x", "/cal/a", "/cal/b"},
                   {"existing missing data \"/cal/x\""},
                   {}},
        TriageCase{"EmptySourceUnderErrorRemovesOnlyRejected",
                   {{"/cal/x", std::nullopt}, {"/cal/a", Ev("a")}},
                   {},
                   true,
                   {},
                   {"/cal/x"},
                   {"existing missing data \"/cal/x\""},
                   {}},
        TriageCase{"DuplicateSourceUidsEachCompared",
                   {{"/cal/a", Ev("a", "Old")}},
                   {{"UID:a", "SUMMARY:New"}, {"UID:a", "SUMMARY:Old"}, {"UID:a", "SUMMARY:Newer"}},
                   true,
                   {0, 2},
                   {"/cal/a", "/cal/a"},
                   {},
                   {}},
        TriageCase{"SourceUidUnderErrorPrefixNeverMatches",
                   {{"/cal/e", Ev(kErrorUid)}},
                   {{"UID:" + kErrorUid, "DTSTAMP:20250101T000000Z", "SUMMARY:Meeting"}},
                   false,
                   {0},
                   {"/cal/e"},
                   {},
                   {}},
        TriageCase{"SamePathListedTwiceIsSkippedOnce",
                   {{"/cal/a", Ev("a")}, {"/cal/a", Ev("a")}},
                   {},
                   false,
                   {},
                   {"/cal/a"},
                   {"duplicate UID \"/cal/a\": \"a\""},
                   {"skipping duplicate remove path: \"/cal/a\""}},
        TriageCase{"UidsDifferingInCaseOrSpacesAreDifferentKeys",
                   {{"/cal/a", Ev("abc")}, {"/cal/b", Ev("ABC")}, {"/cal/c", Ev(" abc")}},
                   {{"UID:ABC", "SUMMARY:Meeting"}},
                   false,
                   {},
                   {"/cal/a", "/cal/c"},
                   {},
                   {}},
        TriageCase{"MissingUidIsTheEmptyKey",
                   {{"/cal/n1", std::vector<std::string>{"BEGIN:VEVENT", "SUMMARY:S", "END:VEVENT"}},
                    {"/cal/n2", std::vector<std::string>{"BEGIN:VEVENT", "SUMMARY:S", "END:VEVENT"}}},
                   {{"SUMMARY:S"}},
                   false,
                   {},
                   {"/cal/n2"},
                   {"duplicate UID \"/cal/n2\": \"\""},
                   {}},
        TriageCase{"ErrorOrderExistingFirstThenSource",
                   {{"/cal/x", std::nullopt}, {"/cal/a", Ev("a", "Same")}, {"/cal/a2", Ev("a", "Same")}},
                   {{"UID:bad\\q"}, {"UID:a", "SUMMARY:Same"}},
                   true,
                   {0},
                   {"/cal/x", "/cal/a2"},
                   {"existing missing data \"/cal/x\"", "duplicate UID \"/cal/a2\": \"a\"",
                    "source missing UID \"VEVENT\": "},
                   {}}),
    [](const ::testing::TestParamInfo<TriageCase>& info) { return info.param.name; });

struct EqualCase {
  std::string name;
  std::vector<std::string> a, b;
  bool want_equal;
};
inline void PrintTo(const EqualCase& c, std::ostream* os) { *os << c.name; }

class EqualEventsTest : public ::testing::TestWithParam<EqualCase> {};

TEST_P(EqualEventsTest, Compares) {
  const EqualCase& c = GetParam();
  Result<bool> got = equalEvents(*Event(c.a), *Event(c.b));
  ASSERT_TRUE(got.ok()) << got.error.text();
  EXPECT_EQ(got.value, c.want_equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EqualEventsTest,
    ::testing::Values(
        EqualCase{"SameInstantInTwoZones",
                  {"LAST-MODIFIED:20250301T120000Z"},
                  {"LAST-MODIFIED;TZID=Europe/Berlin:20250301T130000"},
                  true},
        EqualCase{"FloatingLastModifiedIsUtc",
                  {"LAST-MODIFIED:20250301T120000"},
                  {"LAST-MODIFIED:20250301T120000Z"},
                  true},
        EqualCase{"DifferentInstants", {"LAST-MODIFIED:20250301T120000Z"}, {"LAST-MODIFIED:20250301T120001Z"}, false},
        EqualCase{"LastModifiedOnOneSideOnly", {"LAST-MODIFIED:20250301T120000Z"}, {}, false},
        EqualCase{"BothLackLastModified", {"SUMMARY:x"}, {"SUMMARY:x"}, true},
        EqualCase{"SummaryDiffersOnlyInParameters", {"SUMMARY;LANGUAGE=de:Lunch"}, {"SUMMARY:Lunch"}, true},
        EqualCase{"SummaryDiffersOnlyInEscaping", {"SUMMARY:Lunch\\, room 2"}, {"SUMMARY:Lunch, room 2"}, false},
        EqualCase{"SummaryOnOneSideOnly", {"SUMMARY:Lunch"}, {}, false},
        EqualCase{"SummaryTwiceAgainstOnce", {"SUMMARY:Lunch", "SUMMARY:Lunch"}, {"SUMMARY:Lunch"}, false},
        EqualCase{"SummariesComparedInStoredOrder", {"SUMMARY:a", "SUMMARY:b"}, {"SUMMARY:b", "SUMMARY:a"}, false},
        EqualCase{"DescriptionDiffers", {"DESCRIPTION:a"}, {"DESCRIPTION:b"}, false},
        EqualCase{"DescriptionDiffersInCase", {"DESCRIPTION:a"}, {"DESCRIPTION:A"}, false},
        EqualCase{"OtherPropertiesDoNotCount",
                  {"SUMMARY:x", "LOCATION:here", "DTSTART:20250101T100000Z", "RRULE:FREQ=DAILY"},
                  {"SUMMARY:x", "LOCATION:there", "DTSTART:20260101T100000Z"},
                  true}),
    [](const ::testing::TestParamInfo<EqualCase>& info) { return info.param.name; });

TEST(EqualEvents, ReadErrorOfAComesFirst) {
  auto a = Event({"LAST-MODIFIED:aaaa"});
  auto b = Event({"LAST-MODIFIED;VALUE=DATE:bbbb"});
  Result<bool> ab = equalEvents(*a, *b);
  Result<bool> ba = equalEvents(*b, *a);
  ASSERT_FALSE(ab.ok());
  ASSERT_FALSE(ba.ok());
  EXPECT_FALSE(ab.value);
  EXPECT_NE(ab.error.text(), ba.error.text());
  EXPECT_EQ(ab.error, ical::GetDateTime(*a, "LAST-MODIFIED", cctz::utc_time_zone()).error);
  EXPECT_EQ(ba.error, ical::GetDateTime(*b, "LAST-MODIFIED", cctz::utc_time_zone()).error);
}

TEST(EqualEvents, ReadErrorOfBWhenAIsFine) {
  auto a = Event({"LAST-MODIFIED:20250101T000000Z"});
  auto b = Event({"LAST-MODIFIED;TZID=No/Such_Zone:20250101T000000"});
  Result<bool> got = equalEvents(*a, *b);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error, ical::GetDateTime(*b, "LAST-MODIFIED", cctz::utc_time_zone()).error);
}

TEST(Triage, ComparisonErrorTextIsTheAccessorsOwn) {
  std::vector<caldav::CalendarObject> existing = {Object("/cal/a", {"UID:a", "LAST-MODIFIED:garbage"})};
  std::vector<std::shared_ptr<ical::Component>> source = {Event({"UID:a"})};
  CapturedLog standard;
  Triage got = triageEvents(source, existing, true, standard);
  EXPECT_EQ(got.error, ical::GetDateTime(*existing[0].data->children()[0], "LAST-MODIFIED",
                                         cctz::utc_time_zone())
                           .error);
}

TEST(Triage, NeitherCopiesNorChangesSourceEvents) {
  auto event = Event({"UID:a", "SUMMARY;LANGUAGE=en:x\\, y"});
  std::vector<std::shared_ptr<ical::Component>> source = {event};
  CapturedLog standard;
  Triage got = triageEvents(source, {}, false, standard);
  ASSERT_EQ(got.to_add.size(), 1u);
  EXPECT_EQ(got.to_add[0].get(), event.get());
  EXPECT_EQ(event->Prop("SUMMARY")->value(), "x\\, y");
  EXPECT_EQ(event->Prop("SUMMARY")->Param("LANGUAGE"), "en");
}

}  // namespace
}  // namespace ferrow::sync
