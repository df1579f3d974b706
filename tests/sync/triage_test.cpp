#include "sync/equal.h"
#include "sync/triage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "build_config.h"
#include "platform/text/ascii.h"
#include "sync/repair.h"
#include "tests/sync/sync_test_util.h"
#include "tests/support/case_name.h"

namespace ferrow::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CapturedLog;
using testing::Event;
using testing::GroupEvents;
using testing::Object;

const std::string kErrorUid = std::string(kErrorEventUidPrefix) + "-/cal/ferrow-run-10";
// The first 8 hexadecimal digits of the digest of the title "Second".
const std::string kSecondDigest = "8d025903";

// An existing object: a path and the lines of its calendar data (inside
// BEGIN/END:VCALENDAR), or no data at all.
struct Existing {
  std::string path;
  std::optional<std::vector<std::string>> inner;
  std::string etag = "";
};

struct TriageCase {
  std::string name;
  std::vector<Existing> existing;
  std::vector<std::vector<std::string>> source;  // each: the event's property lines
  TriageMode mode;
  // Each group to write: its UID, and " -> " and the path it replaces.
  std::vector<std::string> want_write;
  std::vector<std::string> want_remove;
  size_t want_unchanged;
  // Each line of the combined error, as a prefix (accessor wordings follow).
  std::vector<std::string> want_error_lines;
  std::vector<std::string> want_log;
};
inline void PrintTo(const TriageCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Ev(const std::string& uid, const std::string& summary = "Meeting",
                            const std::string& recurrence_id = "") {
  std::vector<std::string> lines = {"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20250101T000000Z",
                                    "SUMMARY:" + summary};
  if (!recurrence_id.empty()) lines.push_back("RECURRENCE-ID:" + recurrence_id);
  lines.push_back("END:VEVENT");
  return lines;
}

std::vector<std::string> Cal(std::vector<std::string> a, const std::vector<std::string>& b = {}) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The objects as the run keeps them.
std::vector<StoredObject> Objects(const std::vector<Existing>& existing) {
  std::vector<caldav::CalendarObject> objects;
  for (const Existing& e : existing) {
    caldav::CalendarObject object;
    object.path = e.path;
    object.etag = e.etag;
    if (e.inner) object.data = testing::Calendar(*e.inner);
    objects.push_back(object);
  }
  return testing::OfTheUnnamedMirror(StoreObjects(objects, false));
}

std::vector<std::string> ErrorLines(const Error& error) {
  std::vector<std::string> lines;
  std::istringstream in(error.text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TriageTest : public ::testing::TestWithParam<TriageCase> {};

TEST_P(TriageTest, Decides) {
  const TriageCase& c = GetParam();
  std::vector<std::shared_ptr<ical::Component>> source;
  for (const auto& props : c.source) source.push_back(Event(props));

  CapturedLog standard;
  std::vector<EventGroup> groups = GroupEvents(source, standard);
  Triage got = TriageEvents(groups, Objects(c.existing), c.mode, standard);

  std::vector<std::string> writes;
  for (const GroupWrite& w : got.to_write) {
    writes.push_back(w.group.uid + (w.path.empty() ? "" : " -> " + w.path) +
                     (!w.error_event.path.empty() ? " +error " + w.error_event.path : ""));
  }
  EXPECT_THAT(writes, ElementsAreArray(c.want_write));
  std::vector<std::string> removes;
  for (const ObjectRemoval& r : got.to_remove) removes.push_back(r.path);
  EXPECT_THAT(removes, ElementsAreArray(c.want_remove));
  EXPECT_EQ(got.unchanged, c.want_unchanged);
  if (c.want_error_lines.empty()) {
    EXPECT_TRUE(got.error.ok()) << got.error.text();
  } else {
    ASSERT_FALSE(got.error.ok());
    std::vector<std::string> lines = ErrorLines(got.error);
    ASSERT_EQ(lines.size(), c.want_error_lines.size()) << got.error.text();
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.want_error_lines[i]))
          << "line " << i << ": " << lines[i] << "\nwant prefix: " << c.want_error_lines[i];
    }
  }
  EXPECT_THAT(standard.Lines(), ElementsAreArray(c.want_log));
}

const auto kErrors = TriageMode::kErrors;
const auto kUnknown = TriageMode::kUnknown;

// The UID of an instance of "a" split from its masterless group.
std::string Split(const std::string& recurrence_id) {
  return std::string(kDerivedUidPrefix) + "-a-" + recurrence_id;
}

const TriageTest::ParamType kCasesTriageTestRows[] = {
    TriageCase{"NoExistingObjectsWritesEverything", {}, {{"UID:a"}, {"UID:b"}}, kErrors, {"a", "b"}, {}, 0, {}, {}},
    TriageCase{"NoCalendarData",
               {{"/cal/x", std::nullopt}},
               {},
               kErrors,
               {},
               {"/cal/x"},
               0,
               {"existing missing data \"/cal/x\""},
               {}},
    TriageCase{"MasterWithOverrideIsOneUsableObject",
               {{"/cal/x", Cal(Ev("a"), Ev("a", "Moved", "20250102T000000Z")), "v1"}},
               {{"UID:a", "SUMMARY:Meeting", "DTSTAMP:20250101T000000Z"},
                {"UID:a", "SUMMARY:Moved", "RECURRENCE-ID:20250102T000000Z"}},
               kErrors,
               {},
               {},
               1,
               {},
               {}},
    TriageCase{"InstancesMatchedAsInstantsWhateverTheirZone",
               {{"/cal/x", Cal(Ev("a"), Ev("a", "Moved", "20250102T000000Z"))}},
               {{"UID:a", "SUMMARY:Moved", "RECURRENCE-ID;TZID=Europe/Berlin:20250102T010000"},
                {"UID:a", "SUMMARY:Meeting"}},
               kErrors,
               {},
               {},
               1,
               {},
               {}},
    TriageCase{"OverrideChangedReplacesTheObjectInPlace",
               {{"/cal/x", Cal(Ev("a"), Ev("a", "Moved", "20250102T000000Z")), "v1"}},
               {{"UID:a", "SUMMARY:Meeting"}, {"UID:a", "SUMMARY:Moved again", "RECURRENCE-ID:20250102T000000Z"}},
               kErrors,
               {"a -> /cal/x"},
               {},
               0,
               {},
               {}},
    TriageCase{"OverrideAddedOrRemovedIsAChange",
               {{"/cal/x", Cal(Ev("a"), Ev("a", "Moved", "20250102T000000Z"))}, {"/cal/y", Ev("b")}},
               {{"UID:a", "SUMMARY:Meeting"},
                {"UID:b", "SUMMARY:Meeting"},
                {"UID:b", "SUMMARY:Extra", "RECURRENCE-ID:20250103T000000Z"}},
               kErrors,
               {"a -> /cal/x", "b -> /cal/y"},
               {},
               0,
               {},
               {}},
    TriageCase{"OverrideMovedToAnotherInstanceIsAChange",
               {{"/cal/x", Cal(Ev("a"), Ev("a", "Moved", "20250102T000000Z"))}},
               {{"UID:a", "SUMMARY:Meeting"}, {"UID:a", "SUMMARY:Moved", "RECURRENCE-ID:20250109T000000Z"}},
               kErrors,
               {"a -> /cal/x"},
               {},
               0,
               {},
               {}},
    TriageCase{"NoEventOnlyATodo",
               {{"/cal/x", std::vector<std::string>{"BEGIN:VTODO", "UID:t", "END:VTODO"}}},
               {},
               kUnknown,
               {},
               {"/cal/x"},
               0,
               {"expect single event \"/cal/x\": 0"},
               {}},
    TriageCase{"EventsOfDifferentUids",
               {{"/cal/x", Cal(Ev("a"), Ev("b"))}, {"/cal/y", Cal(Ev("c"), {"BEGIN:VEVENT", "END:VEVENT"})}},
               {{"UID:a", "SUMMARY:Meeting"}},
               kErrors,
               {"a"},
               {"/cal/x", "/cal/y"},
               0,
               {"expect single event \"/cal/x\": 2", "expect single event \"/cal/y\": 2"},
               {}},
    TriageCase{"CountsOnlyDirectVeventChildren",
               {{"/cal/x", Cal({"BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "END:VTIMEZONE"}, Ev("a"))}},
               {{"UID:a", "SUMMARY:Meeting"}},
               kErrors,
               {},
               {},
               1,
               {},
               {}},
    TriageCase{"DifferentUidsBeforeUnreadableUid",
               {{"/cal/x", Cal({"BEGIN:VEVENT", "UID;VALUE=URI:a", "END:VEVENT"},
                               {"BEGIN:VEVENT", "UID;VALUE=URI:b", "END:VEVENT"})}},
               {},
               kErrors,
               {},
               {"/cal/x"},
               0,
               {"expect single event \"/cal/x\": 2"},
               {}},
    TriageCase{"UnreadableUid",
               {{"/cal/x", std::vector<std::string>{"BEGIN:VEVENT", "UID:bad\\qescape", "END:VEVENT"}},
                {"/cal/y", std::vector<std::string>{"BEGIN:VEVENT", "UID;VALUE=URI:u", "END:VEVENT"}}},
               {},
               kErrors,
               {},
               {"/cal/x", "/cal/y"},
               0,
               {"existing missing UID \"/cal/x\": ", "existing missing UID \"/cal/y\": "},
               {}},
    TriageCase{"ErrorEventsAreRemovedSilentlyUnderBothPolicies",
               {{"/cal/e", Ev(kErrorUid)}},
               {},
               kErrors,
               {},
               {"/cal/e"},
               0,
               {},
               {}},
    TriageCase{"DuplicateUidKeepsTheFirstIndexed",
               {{"/cal/a1", Ev("a", "One")}, {"/cal/a2", Ev("a", "Two")}},
               {{"UID:a", "SUMMARY:One"}},
               kErrors,
               {},
               {"/cal/a2"},
               1,
               {"duplicate UID \"/cal/a2\": \"a\""},
               {}},
    TriageCase{"UnchangedEventStays", {{"/cal/a", Ev("a")}}, {{"UID:a", "SUMMARY:Meeting"}}, kErrors, {}, {}, 1, {}, {}},
    TriageCase{"ChangedEventIsWrittenInPlace",
               {{"/cal/a", Ev("a", "Old")}, {"/cal/b", Ev("b")}},
               {{"UID:b", "SUMMARY:Meeting"}, {"UID:a", "SUMMARY:New"}},
               kErrors,
               {"a -> /cal/a"},
               {},
               1,
               {},
               {}},
    TriageCase{"SourceUidUnreadableIsWrittenWithAnError",
               {{"/cal/a", Ev("a")}},
               {{"UID:bad\\q", "SUMMARY:x"}, {"UID:a", "SUMMARY:Meeting"}},
               kUnknown,
               {""},
               {},
               1,
               {"source missing UID \"VEVENT\": "},
               {}},
    TriageCase{"MovedEventWithTheSameLastModifiedIsReplaced",
               {{"/cal/a", Cal({"BEGIN:VEVENT", "UID:a", "LAST-MODIFIED:20250101T000000Z",
                                "DTSTART:20250102T100000Z", "END:VEVENT"})}},
               {{"UID:a", "LAST-MODIFIED:20250101T000000Z", "DTSTART:20250102T110000Z"}},
               kErrors,
               {"a -> /cal/a"},
               {},
               0,
               {},
               {}},
    TriageCase{"UnknownRemovesEventsTheSourceLacks",
               {{"/cal/a", Ev("a")}, {"/cal/b", Ev("b")}},
               {{"UID:b", "SUMMARY:Meeting"}},
               kUnknown,
               {},
               {"/cal/a"},
               1,
               {},
               {}},
    TriageCase{"ErrorKeepsEventsTheSourceLacks",
               {{"/cal/a", Ev("a")}, {"/cal/b", Ev("b")}},
               {{"UID:b", "SUMMARY:Meeting"}},
               kErrors,
               {},
               {},
               2,
               {},
               {}},
    TriageCase{"EmptySourceUnderUnknownRemovesAllIndexed",
               {{"/cal/x", std::nullopt}, {"/cal/a", Ev("a")}, {"/cal/b", Ev("b")}},
               {},
               kUnknown,
               {},
               {"/cal/x", "/cal/a", "/cal/b"},
               0,
               {"existing missing data \"/cal/x\""},
               {}},
    TriageCase{"EmptySourceUnderErrorRemovesOnlyRejected",
               {{"/cal/x", std::nullopt}, {"/cal/a", Ev("a")}},
               {},
               kErrors,
               {},
               {"/cal/x"},
               1,
               {"existing missing data \"/cal/x\""},
               {}},
    // Masters of one UID on one start with other titles (the two parts of
    // an episode) are events of their own; a copy that differs only in
    // SEQUENCE, and a master without a start, are left out.
    TriageCase{"TwoMastersOfOneUidWithOtherTitlesAreTwoEvents",
               {{"/cal/a", Ev("a", "Old")}},
               {{"UID:a", "SUMMARY:New", "DTSTART:20250101T100000Z"},
                {"UID:a", "SUMMARY:Old", "DTSTART:20250101T100000Z"},
                {"UID:a", "SUMMARY:Newer", "DTSTART:20250101T100000Z"},
                {"UID:a", "SUMMARY:New", "DTSTART:20250101T100000Z", "SEQUENCE:2"},
                {"UID:a", "SUMMARY:Old", "DTSTART:20250101T100000Z"},
                {"UID:a", "SUMMARY:Untimed"}},
               kErrors,
               {"a -> /cal/a", "a-20250101T100000Z", "a-20250101T100000Z-96092984"},
               {},
               0,
               {},
               {"duplicate event \"a\" with another start or title: written as \"a-20250101T100000Z\"",
                "duplicate event \"a\" with another start or title: written as \"a-20250101T100000Z-96092984\"",
                "duplicate event \"a\": keeping the first",
                "duplicate event \"a-20250101T100000Z\": keeping the first",
                "duplicate event \"a\": keeping the first"}},
    // An error event stays while its fault does: same UID and text.
    TriageCase{"ErrorEventSayingTheSameStays",
               {{"/cal/e", Ev(kErrorUid)}},
               {{"UID:" + kErrorUid, "DTSTAMP:20250301T000000Z", "SUMMARY:Meeting", "DTSTART:20250301T000000Z"}},
               kUnknown,
               {},
               {},
               1,
               {},
               {}},
    TriageCase{"ErrorEventSayingOtherwiseIsReplacedInPlace",
               {{"/cal/e", Ev(kErrorUid), "v1"}, {"/cal/old", Ev(kErrorUid + "-other-run")}},
               {{"UID:" + kErrorUid, "DTSTAMP:20250101T000000Z", "SUMMARY:Another fault"}},
               kUnknown,
               {kErrorUid + " -> /cal/e"},
               {"/cal/old"},
               0,
               {},
               {}},
    TriageCase{"ErrorEventStoredTwiceOnceRemoved",
               {{"/cal/e", Ev(kErrorUid)}, {"/cal/e2", Ev(kErrorUid)}},
               {{"UID:" + kErrorUid, "DTSTAMP:20250101T000000Z", "SUMMARY:Meeting"}},
               kErrors,
               {},
               {"/cal/e2"},
               1,
               {},
               {}},
    // The error event of a group's event goes along with the group's write;
    // once the group is stored as it is, the error event goes.
    TriageCase{"ErrorEventOfAGroupGoesWithItsWrite",
               {{"/cal/ea", Ev(ErrorEventUid(*Event({"UID:a"}))), "e1"}, {"/cal/b", Ev("b")},
                {"/cal/eb", Ev(ErrorEventUid(*Event({"UID:b"})))}},
               {{"UID:a", "SUMMARY:Meeting"}, {"UID:b", "SUMMARY:Meeting", "DTSTAMP:20250101T000000Z"}},
               kErrors,
               {"a +error /cal/ea"},
               {"/cal/eb"},
               1,
               {},
               {}},
    TriageCase{"SamePathListedTwiceIsNeitherWrittenNorRemovedTwice",
               {{"/cal/a", Ev("a", "Old")}, {"/cal/a", Ev("a", "Old")}, {"/cal/b", Ev("b")}, {"/cal/b", Ev("b")}},
               {{"UID:a", "SUMMARY:New"}},
               kUnknown,
               {"a -> /cal/a"},
               {"/cal/b"},
               0,
               {},
               {"skipping duplicate remove path: \"/cal/a\"", "skipping duplicate remove path: \"/cal/b\""}},
    TriageCase{"UidsDifferingInCaseOrSpacesAreDifferentKeys",
               {{"/cal/a", Ev("abc")}, {"/cal/b", Ev("ABC")}, {"/cal/c", Ev(" abc")}},
               {{"UID:ABC", "SUMMARY:Meeting"}},
               kUnknown,
               {},
               {"/cal/a", "/cal/c"},
               1,
               {},
               {}},
    TriageCase{"MissingUidIsTheEmptyKey",
               {{"/cal/n1", std::vector<std::string>{"BEGIN:VEVENT", "SUMMARY:S", "END:VEVENT"}},
                {"/cal/n2", std::vector<std::string>{"BEGIN:VEVENT", "SUMMARY:S", "END:VEVENT"}}},
               {{"SUMMARY:S"}},
               kUnknown,
               {},
               {"/cal/n2"},
               1,
               {"duplicate UID \"/cal/n2\": \"\""},
               {}},
    TriageCase{"AllWritesEveryGroupInPlaceAndRemovesTheRestWithoutFindings",
               {{"/cal/x", std::nullopt}, {"/cal/a", Ev("a")}, {"/cal/b", Ev("b")}, {"/cal/e", Ev(kErrorUid)}},
               {{"UID:a", "SUMMARY:Meeting"}, {"UID:c"}},
               TriageMode::kAll,
               {"a -> /cal/a", "c"},
               {"/cal/x", "/cal/b", "/cal/e"},
               0,
               {},
               {}},
    // Two episodes of a show under one UID: the second, starting elsewhere,
    // is an event of its own under a UID that stays from run to run; later
    // copies of either, updated in SEQUENCE only, are left out.
    TriageCase{"TwoMastersOfOneUidWithOtherStartsAreTwoEvents",
               {},
               {{"UID:show", "SUMMARY:Episode 1", "DTSTART:20250101T200000Z"},
                {"UID:show", "SUMMARY:Episode 2", "DTSTART:20250108T200000Z"},
                {"UID:show", "SUMMARY:Episode 2", "DTSTART:20250108T200000Z", "SEQUENCE:1"},
                {"UID:show", "SUMMARY:Episode 1", "DTSTART:20250101T200000Z", "SEQUENCE:1"}},
               kErrors,
               {"show", "show-20250108T200000Z"},
               {},
               0,
               {},
               {"duplicate event \"show\" with another start or title: written as \"show-20250108T200000Z\"",
                "duplicate event \"show-20250108T200000Z\": keeping the first",
                "duplicate event \"show\": keeping the first"}},
    // A derived UID that another event of the feed holds, before or after
    // the further master, is passed over: the digest of the title is added,
    // and then a number, until the UID is free in the feed.
    TriageCase{"DerivedUidHeldLaterInTheFeedTakesTheDigest",
               {},
               {{"UID:dup", "SUMMARY:First", "DTSTART:20250201T100000Z"},
                {"UID:dup", "SUMMARY:Second", "DTSTART:20250301T100000Z"},
                {"UID:dup-20250301T100000Z", "SUMMARY:Other", "DTSTART:20250401T100000Z"}},
               kErrors,
               {"dup", "dup-20250301T100000Z-" + kSecondDigest, "dup-20250301T100000Z"},
               {},
               0,
               {},
               {"duplicate event \"dup\" with another start or title: written as \"dup-20250301T100000Z-" +
                kSecondDigest + "\""}},
    TriageCase{"DerivedUidHeldEarlierInTheFeedTakesTheDigest",
               {},
               {{"UID:dup-20250301T100000Z", "SUMMARY:Other", "DTSTART:20250401T100000Z"},
                {"UID:dup", "SUMMARY:First", "DTSTART:20250201T100000Z"},
                {"UID:dup", "SUMMARY:Second", "DTSTART:20250301T100000Z"}},
               kErrors,
               {"dup-20250301T100000Z", "dup", "dup-20250301T100000Z-" + kSecondDigest},
               {},
               0,
               {},
               {"duplicate event \"dup\" with another start or title: written as \"dup-20250301T100000Z-" +
                kSecondDigest + "\""}},
    TriageCase{"DerivedUidWithTheDigestHeldTooTakesANumber",
               {},
               {{"UID:dup", "SUMMARY:First", "DTSTART:20250201T100000Z"},
                {"UID:dup", "SUMMARY:Second", "DTSTART:20250301T100000Z"},
                {"UID:dup-20250301T100000Z", "SUMMARY:Other", "DTSTART:20250401T100000Z"},
                {"UID:dup-20250301T100000Z-" + kSecondDigest, "SUMMARY:Another", "DTSTART:20250501T100000Z"},
                {"UID:dup-20250301T100000Z-" + kSecondDigest + "-2", "SUMMARY:Yet another",
                 "DTSTART:20250601T100000Z"}},
               kErrors,
               {"dup", "dup-20250301T100000Z-" + kSecondDigest + "-3", "dup-20250301T100000Z",
                "dup-20250301T100000Z-" + kSecondDigest, "dup-20250301T100000Z-" + kSecondDigest + "-2"},
               {},
               0,
               {},
               {"duplicate event \"dup\" with another start or title: written as \"dup-20250301T100000Z-" +
                kSecondDigest + "-3\""}},
    TriageCase{"AfterSourceErrorsOnlyErrorEventsGo",
               {{"/cal/x", std::nullopt}, {"/cal/a", Ev("a")}, {"/cal/e", Ev(kErrorUid)}},
               {{"UID:" + kErrorUid + "-source"}},
               TriageMode::kSourceErrors,
               {kErrorUid + "-source"},
               {"/cal/e"},
               0,
               {},
               {}},
    TriageCase{"MasterlessGroupNotSplitBeforeIsWrittenWhole",
               {},
               {{"UID:a", "SUMMARY:One", "RECURRENCE-ID:20250102T000000Z"},
                {"UID:a", "SUMMARY:Two", "RECURRENCE-ID:20250109T000000Z"}},
               kErrors,
               {"a"},
               {},
               0,
               {},
               {}},
    TriageCase{"MasterlessGroupSplitBeforeIsMatchedInstanceByInstance",
               {{"/cal/s1", Ev(Split("20250102T000000Z"), "One")},
                {"/cal/s2", Ev(Split("20250109T000000Z"), "Two, before")},
                {"/cal/gone", Ev(Split("20250116T000000Z"), "Three")}},
               {{"UID:a", "SUMMARY:One", "DTSTAMP:20250101T000000Z", "RECURRENCE-ID:20250102T000000Z"},
                {"UID:a", "SUMMARY:Two", "DTSTAMP:20250101T000000Z", "RECURRENCE-ID:20250109T000000Z"},
                {"UID:a", "SUMMARY:Four", "DTSTAMP:20250101T000000Z", "RECURRENCE-ID;VALUE=DATE:20250123"}},
               kErrors,
               {Split("20250109T000000Z") + " -> /cal/s2", Split("20250123")},
               {"/cal/gone"},
               1,
               {},
               {}},
    TriageCase{"GroupWithItsMasterAgainReplacesTheSplitInstances",
               {{"/cal/s1", Ev(Split("20250102T000000Z"), "One")}},
               {{"UID:a", "SUMMARY:Series", "DTSTAMP:20250101T000000Z"},
                {"UID:a", "SUMMARY:One", "DTSTAMP:20250101T000000Z", "RECURRENCE-ID:20250102T000000Z"}},
               kErrors,
               {"a"},
               {"/cal/s1"},
               0,
               {},
               {}},
    TriageCase{"ErrorOrderExistingFirstThenSource",
               {{"/cal/x", std::nullopt}, {"/cal/a", Ev("a", "Same")}, {"/cal/a2", Ev("a", "Same")}},
               {{"UID:bad\\q"}, {"UID:a", "SUMMARY:Same"}},
               kErrors,
               {""},
               {"/cal/x", "/cal/a2"},
               1,
               {"existing missing data \"/cal/x\"", "duplicate UID \"/cal/a2\": \"a\"",
                "source missing UID \"VEVENT\": "},
               {}}};

INSTANTIATE_TEST_SUITE_P(Cases, TriageTest, ::testing::ValuesIn(kCasesTriageTestRows),
    RowName);

TEST(Triage, UnreadableDataIsRemovedWithItsPathAndReason) {
  std::vector<caldav::CalendarObject> existing(1);
  existing[0].path = "/cal/broken.ics";
  existing[0].data_error = Error::Of("EOF");
  CapturedLog standard;
  Triage got = TriageEvents({}, testing::OfTheUnnamedMirror(StoreObjects(existing, false)), TriageMode::kErrors, standard);
  ASSERT_EQ(got.to_remove.size(), 1u);
  EXPECT_EQ(got.to_remove[0].path, "/cal/broken.ics");
  EXPECT_EQ(got.error.text(), "existing unreadable data \"/cal/broken.ics\": EOF");
}

TEST(Triage, ReplacementsCarryTheListedEntityTag) {
  std::vector<StoredObject> existing = Objects({{"/cal/a", Ev("a", "Old"), "tag-1"}});
  CapturedLog standard;
  std::vector<EventGroup> groups = GroupEvents({Event({"UID:a", "SUMMARY:New"})}, standard);
  Triage got = TriageEvents(groups, existing, TriageMode::kErrors, standard);
  ASSERT_EQ(got.to_write.size(), 1u);
  EXPECT_EQ(got.to_write[0].path, "/cal/a");
  EXPECT_EQ(got.to_write[0].etag, "tag-1");
}

// An object whose event names a zone it does not define (written before
// such zones travelled) is written once in place when the group would bring
// every definition; a zone the feed does not define either leaves it be, or
// it would be written on every run. A split instance is judged alike.
struct ZoneTriageCase {
  std::string name;
  std::vector<std::string> stored_zones;  // the TZIDs the stored object defines
  ZoneNames feed_zones;                   // the TZIDs the feed defines
  bool written;
};

class ZoneTriageTest : public ::testing::TestWithParam<ZoneTriageCase> {};

TEST_P(ZoneTriageTest, WritesAnObjectMissingAZoneTheFeedBrings) {
  const ZoneTriageCase& c = GetParam();
  const std::vector<std::string> event = {"UID:a", "DTSTAMP:20250101T000000Z", "SUMMARY:Meeting",
                                          "DTSTART;TZID=\"Club, Time\":20250303T120000",
                                          "EXDATE;TZID=Europe/Berlin:20250310T120000", "RRULE:FREQ=WEEKLY"};
  std::vector<std::string> inner;
  for (const std::string& tzid : c.stored_zones) {
    for (const std::string& line : {std::string("BEGIN:VTIMEZONE"), "TZID:" + tzid, std::string("BEGIN:STANDARD"),
                                    std::string("DTSTART:19700101T000000"), std::string("TZOFFSETFROM:+0100"),
                                    std::string("TZOFFSETTO:+0100"), std::string("END:STANDARD"),
                                    std::string("END:VTIMEZONE")}) {
      inner.push_back(line);
    }
  }
  inner.push_back("BEGIN:VEVENT");
  inner.insert(inner.end(), event.begin(), event.end());
  inner.push_back("END:VEVENT");
  std::vector<StoredObject> existing = Objects({{"/cal/a", inner, "tag-1"}});
  CapturedLog standard;
  Triage got = TriageEvents(GroupEvents({Event(event)}, standard), existing, TriageMode::kErrors, standard,
                            SeenForms(), c.feed_zones);
  std::vector<std::string> writes;
  for (const GroupWrite& w : got.to_write) writes.push_back(w.group.uid + " -> " + w.path + " " + w.etag);
  if (c.written) {
    EXPECT_THAT(writes, ElementsAre("a -> /cal/a tag-1"));
    EXPECT_EQ(got.unchanged, 0u);
  } else {
    EXPECT_THAT(writes, IsEmpty());
    EXPECT_EQ(got.unchanged, 1u);
  }
  EXPECT_THAT(got.to_remove, IsEmpty());
}

const ZoneTriageCase kZoneTriageCases[] = {
    {"both defined by the object", {"Club\\, Time", "Europe/Berlin"}, {"Club, Time", "Europe/Berlin"}, false},
    {"one missing, the feed brings both", {"Europe/Berlin"}, {"Club, Time", "Europe/Berlin"}, true},
    {"both missing, the feed brings both", {}, {"Club, Time", "Europe/Berlin"}, true},
    {"the feed lacks a zone the event names", {"Europe/Berlin"}, {"Club, Time"}, false},
    {"both missing, the feed brings none", {}, {}, false},
    {"missing, the feed defines other zones", {}, {"Europe/Paris"}, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, ZoneTriageTest, ::testing::ValuesIn(kZoneTriageCases),
                         CaseNames([](const ZoneTriageCase& c) { return c.name; }));

TEST(GroupEvents, MasterFirstThenOverridesInFeedOrderGroupsInOrderOfFirstAppearance) {
  std::vector<std::shared_ptr<ical::Component>> source = {
      Event({"UID:a", "RECURRENCE-ID:20250108T100000Z"}),  // 0: an override before its master
      Event({"UID:b"}),                                    // 1
      Event({"UID:a"}),                                    // 2: the master
      Event({"UID:a", "RECURRENCE-ID:20250101T100000Z"}),  // 3
      Event({"UID:c", "RECURRENCE-ID:20250101T100000Z"}),  // 4: an orphan override
      Event({"UID:bad\\q"}),                               // 5
      Event({"UID:a", "RECURRENCE-ID:20250108T100000Z", "SUMMARY:again"}),  // 6: that instance again
      Event({"UID:bad\\q"}),                               // 7
  };
  CapturedLog standard;
  std::vector<EventGroup> groups = GroupEvents(source, standard);
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[0].uid, "a");
  EXPECT_THAT(groups[0].events, ElementsAre(source[2], source[0], source[3]));
  EXPECT_THAT(groups[1].events, ElementsAre(source[1]));
  EXPECT_EQ(groups[2].uid, "c");
  EXPECT_THAT(groups[2].events, ElementsAre(source[4]));
  EXPECT_FALSE(groups[3].uid_error.ok());
  EXPECT_THAT(groups[3].events, ElementsAre(source[5]));
  EXPECT_THAT(groups[4].events, ElementsAre(source[7]));
  EXPECT_THAT(standard.Lines(),
              ElementsAre("duplicate instance \"a\" \"20250108T100000Z\": keeping the first"));
}

TEST(Triage, DerivedUidTheFeedNoLongerYieldsIsRemovedUnderEveryPolicy) {
  const std::string derived = std::string(kDerivedUidPrefix) + "-0123456789abcdef";
  const std::string still = std::string(kDerivedUidPrefix) + "-fedcba9876543210";
  std::vector<StoredObject> existing = testing::OfTheUnnamedMirror(StoreObjects(
      {Object("/cal/old", {"UID:" + derived}), Object("/cal/still", {"UID:" + still}), Object("/cal/gone", {"UID:gone"})},
      false));
  for (TriageMode mode : {TriageMode::kErrors, TriageMode::kUnknown}) {
    CapturedLog standard;
    Triage got = TriageEvents(GroupEvents({Event({"UID:" + still})}, standard), existing, mode, standard);
    EXPECT_THAT(got.to_write, IsEmpty());
    std::vector<std::string> removed;
    for (const auto& r : got.to_remove) removed.push_back(r.path);
    if (mode == TriageMode::kErrors) {
      EXPECT_THAT(removed, ElementsAreArray({"/cal/old"}));
      EXPECT_EQ(got.unchanged, 2u);
    } else {
      EXPECT_THAT(removed, ElementsAreArray({"/cal/old", "/cal/gone"}));
      EXPECT_EQ(got.unchanged, 1u);
    }
  }
}

TEST(SplitInstances, EachInstanceOnItsOwnStartUnderAUidTheSameOnEveryRun) {
  auto zoned = Event({"UID:a", "SUMMARY:Zoned", "RECURRENCE-ID;TZID=Europe/Berlin:20250102T100000",
                      "DTSTART;TZID=Europe/Berlin:20250102T110000", "BEGIN:VALARM", "ACTION:DISPLAY",
                      "TRIGGER:-PT5M", "END:VALARM"});
  auto day = Event({"UID:a", "SUMMARY:Day", "RECURRENCE-ID;VALUE=DATE:20250103", "DTSTART;VALUE=DATE:20250104"});
  EventGroup group{"a", Error(), {zoned, day}};
  ASSERT_TRUE(IsMasterless(group));
  std::vector<EventGroup> split = SplitInstances(group);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].uid, Split("20250102T090000Z")) << "the instant in UTC";
  EXPECT_EQ(split[1].uid, Split("20250103"));
  for (const EventGroup& instance : split) {
    ASSERT_EQ(instance.events.size(), 1u);
    EXPECT_EQ(instance.events[0]->Prop("RECURRENCE-ID"), nullptr);
    EXPECT_EQ(instance.events[0]->Prop("UID")->value(), instance.uid);
    EXPECT_FALSE(IsMasterless(instance));
  }
  EXPECT_EQ(split[0].events[0]->Prop("DTSTART")->value(), "20250102T110000");
  EXPECT_EQ(split[0].events[0]->children(), zoned->children()) << "the alarm kept";
  EXPECT_NE(zoned->Prop("RECURRENCE-ID"), nullptr) << "the feed's events are left as they are";
  EXPECT_EQ(SplitInstances(group)[0].uid, split[0].uid);
  EXPECT_TRUE(IsDerivedUid(split[0].uid)) << "so that a split instance the feed lost is removed";
  EXPECT_FALSE(IsMasterless(EventGroup{"a", Error(), {Event({"UID:a"}), day}}));
}

TEST(Triage, NeitherCopiesNorChangesSourceEvents) {
  auto event = Event({"UID:a", "SUMMARY;LANGUAGE=en:x\\, y"});
  std::vector<std::shared_ptr<ical::Component>> source = {event};
  CapturedLog standard;
  Triage got = TriageEvents(GroupEvents(source, standard), {}, TriageMode::kUnknown, standard);
  ASSERT_EQ(got.to_write.size(), 1u);
  ASSERT_EQ(got.to_write[0].group.events.size(), 1u);
  EXPECT_EQ(got.to_write[0].group.events[0].get(), event.get());
  EXPECT_EQ(event->Prop("SUMMARY")->value(), "x\\, y");
  EXPECT_EQ(event->Prop("SUMMARY")->Param("LANGUAGE"), "en");
}

// The Xandikos rewrite: the event as the server stores what was sent ("%2C"
// inside a text read back as "\,"), with the mark the writing put in it.
struct SentCase {
  std::string name;
  std::vector<std::string> stored_change;  // properties of the stored copy replaced after the write
  SinceRecord since;
  bool want_unchanged;
};
inline void PrintTo(const SentCase& c, std::ostream* os) { *os << c.name; }

class SentMark : public ::testing::TestWithParam<SentCase> {};

TEST_P(SentMark, AnEventSentInTheFeedsFormStaysWhateverTheServerMadeOfIt) {
  const SentCase& c = GetParam();
  const std::vector<std::string> feed_lines = {"UID:trip", "DTSTAMP:20250101T000000Z",
                                               "DTSTART:20250102T100000Z", "DTEND:20250102T110000Z",
                                               "SUMMARY:Flight",
                                               "DESCRIPTION:maps?daddr=GATEWAY+BLVD%2C+South+San+Francisco"};
  // What the writing sends: the feed's event with its mark.
  auto sent = Event(feed_lines);
  MarkSent(*sent);
  // What the server stores of it.
  std::vector<std::string> stored_lines;
  std::vector<std::string> added = c.stored_change;
  for (const ical::Property& prop : sent->props()) {
    std::string line = std::string(prop.name()) + ":" + std::string(prop.value());
    if (prop.name() == "DESCRIPTION") line = "DESCRIPTION:maps?daddr=GATEWAY+BLVD\\,+South+San+Francisco";
    for (auto change = added.begin(); change != added.end(); ++change) {
      if (change->substr(0, change->find(':')) != prop.name()) continue;
      line = *change;
      added.erase(change);
      break;
    }
    stored_lines.push_back(line);
  }
  stored_lines.insert(stored_lines.end(), added.begin(), added.end());
  caldav::CalendarObject object = Object("/cal/trip.ics", stored_lines);
  std::vector<StoredObject> existing = testing::OfTheUnnamedMirror({StoreObject(object, false)});
  existing[0].since = c.since;

  std::vector<std::shared_ptr<ical::Component>> source = {Event(feed_lines)};
  CapturedLog standard;
  Triage got = TriageEvents(GroupEvents(source, standard), existing, TriageMode::kErrors, standard);
  EXPECT_EQ(got.unchanged, c.want_unchanged ? 1u : 0u);
  EXPECT_EQ(got.to_write.size(), c.want_unchanged ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Triage, SentMark,
    ::testing::Values(
        SentCase{"RewrittenByTheServerStamps", {}, SinceRecord::kUnknown, true},
        SentCase{"RewrittenByTheServerKnownUnchanged", {}, SinceRecord::kUnchanged, true},
        // A person's edit: a calendar program renews DTSTAMP.
        SentCase{"EditedStampsRenewed",
                 {"SUMMARY:Flight (cancelled)", "DTSTAMP:20250301T120000Z"},
                 SinceRecord::kUnknown,
                 false},
        SentCase{"EditedSequenceRaised", {"LOCATION:Gate 4", "SEQUENCE:1"}, SinceRecord::kUnknown, false},
        // The server's report names the object: compared in full, and it
        // differs by the server's rewrite alone, which is written again.
        SentCase{"ReportedChanged", {}, SinceRecord::kChanged, false},
        // Reported unchanged since the record: the stamps do not matter.
        SentCase{"KnownUnchangedStampsRewritten", {"DTSTAMP:20250101T010000+0100"}, SinceRecord::kUnchanged,
                 true},
        SentCase{"MarkUnreadable", {"X-FERROW-SENT:zz"}, SinceRecord::kUnchanged, false},
        // The feed changed: the mark names another form.
        SentCase{"OtherForm", {"X-FERROW-SENT:00000000000000000000000000000000.00000000000000000000000000000000"},
                 SinceRecord::kUnchanged, false}),
    [](const auto& info) { return info.param.name; });

TEST(SentMark, TheMarkIsNoPartOfTheComparedFormAndIsReplacedNotAdded) {
  auto event = Event({"UID:a", "DTSTAMP:20250101T000000Z", "SUMMARY:x"});
  const FormDigest before = SeenDigest(*event);
  MarkSent(*event);
  MarkSent(*event);
  EXPECT_EQ(SeenDigest(*event), before);
  EXPECT_EQ(event->Props(kSentProperty).size(), 1u);
  EXPECT_EQ(event->Prop(kSentProperty)->value().substr(0, 32), DigestText(before));
  EXPECT_EQ(ReadDigestText(DigestText(before)), before);
  EXPECT_EQ(ReadDigestText(ToUpper(DigestText(before))), std::nullopt);
  EXPECT_EQ(ReadDigestText("12"), std::nullopt);
}

}  // namespace
}  // namespace ferrow::sync
