#include "sync/mirror.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "build_config.h"
#include "sync/remove.h"
#include "sync/repair.h"
#include "sync/stored.h"
#include "sync/triage.h"
#include "tests/support/case_name.h"
#include "tests/sync/sync_test_util.h"

namespace ferrow::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CapturedLog;
using testing::Event;

// A path under a name ferrow gives its objects, and one it never gives.
const std::string kOurs = "/cal/" + std::string(kObjectNameStart) + "2025-01-02T150405Z-42-0.ics";
const std::string kTheirs = "/cal/2d7f0c4e-birthday.ics";

struct NameRow {
  std::string name;
  bool fits;
};
const NameRow kNames[] = {
    {"", true},
    {"club", true},
    {"School-2025_term.dates", true},
    {std::string(kLongestMirrorName, 'a'), true},
    {std::string(kLongestMirrorName + 1, 'a'), false},
    {"two words", false},
    {"club,school", false},
    {"(unnamed)", false},
    {"caf\xc3\xa9", false},
    {"a/b", false},
};

class MirrorName : public ::testing::TestWithParam<NameRow> {};

TEST_P(MirrorName, TakesLettersDigitsAndThreeMarks) {
  Error e = CheckMirrorName(GetParam().name);
  EXPECT_EQ(e.ok(), GetParam().fits) << e.text();
  if (!e.ok()) {
    EXPECT_EQ(e.text(), "must be at most 64 letters, digits, '-', '_' and '.'");
  }
}

INSTANTIATE_TEST_SUITE_P(Names, MirrorName, ::testing::ValuesIn(kNames),
                         CaseNames([](const NameRow& r) { return r.name.substr(0, 20); }));

TEST(Mirror, ObjectNamesFerrowGives) {
  EXPECT_TRUE(IsFerrowObjectName(kOurs));
  EXPECT_TRUE(IsFerrowObjectName("/cal/" + std::string(kObjectNameStart) + "2019-05-07T034351Z-7-3-error.ics"));
  // The names of the first versions: the run identifier and the index alone.
  EXPECT_TRUE(IsFerrowObjectName("/cal/" + std::string(kObjectNameStart) + "2019-05-07T0343510200-77"));
  EXPECT_FALSE(IsFerrowObjectName(kTheirs));
  EXPECT_FALSE(IsFerrowObjectName("/" + std::string(kObjectNameStart) + "x/birthday.ics"));  // in the path, not the name
  EXPECT_FALSE(IsFerrowObjectName(""));
}

struct OwnerRow {
  std::string label, mark, path, mirror;
  Owner want;
};
const OwnerRow kOwners[] = {
    {"unnamed: its mark", "(unnamed)", kTheirs, "", Owner::kThis},
    {"unnamed: an earlier version's object", "", kOurs, "", Owner::kThis},
    {"unnamed: a named mirror's", "club", kOurs, "", Owner::kOther},
    {"unnamed: a person's own", "", kTheirs, "", Owner::kNobody},
    {"named: its mark", "club", kTheirs, "club", Owner::kThis},
    {"named: another name", "school", kOurs, "club", Owner::kOther},
    {"named: names differ in case", "Club", kOurs, "club", Owner::kOther},
    {"named: the unnamed mirror's mark", "(unnamed)", kOurs, "club", Owner::kUnnamed},
    {"named: an earlier version's object", "", kOurs, "club", Owner::kUnnamed},
    {"named: a person's own", "", kTheirs, "club", Owner::kNobody},
};

class MirrorOwner : public ::testing::TestWithParam<OwnerRow> {};

TEST_P(MirrorOwner, ByMarkThenByName) {
  const OwnerRow& r = GetParam();
  EXPECT_EQ(OwnerOf(r.mark, r.path, r.mirror), r.want);
}

INSTANTIATE_TEST_SUITE_P(Owners, MirrorOwner, ::testing::ValuesIn(kOwners),
                         CaseNames([](const OwnerRow& r) { return r.label; }));

TEST(Mirror, MarkIsWrittenOnEveryEventReplacingAnyAndReadBack) {
  auto calendar = testing::Calendar(testing::EventLines({"UID:a", "X-FERROW-MIRROR:school"}));
  calendar->children().push_back(Event({"UID:a", "RECURRENCE-ID:20250102T000000Z"}));
  calendar->children().push_back(ical::Component::Make("VTIMEZONE"));
  MarkEvents(*calendar, "club");
  EXPECT_EQ(ReadMark(*calendar->children()[0]), "club");
  EXPECT_EQ(calendar->children()[0]->Props(kMarkProperty).size(), 1u);
  EXPECT_EQ(ReadMark(*calendar->children()[1]), "club");
  EXPECT_EQ(calendar->children()[2]->Prop(kMarkProperty), nullptr);
  MarkEvents(*calendar, "");
  EXPECT_EQ(ReadMark(*calendar->children()[0]), "(unnamed)");

  EXPECT_EQ(ReadMark(*Event({"UID:a"})), "");
  EXPECT_EQ(ReadMark(*Event({"UID:a", "X-FERROW-MIRROR: club "})), "club");
  EXPECT_EQ(ReadMark(*Event({"UID:a", "X-FERROW-MIRROR:" + std::string(500, 'x')})).size(), kLongestMirrorName + 1);
}

TEST(Mirror, MarkIsNoPartOfWhatIsCompared) {
  auto feed = Event({"UID:a", "DTSTAMP:20250101T000000Z", "SUMMARY:Meeting"});
  auto stored = Event({"UID:a", "DTSTAMP:20250101T000000Z", "SUMMARY:Meeting", "X-FERROW-MIRROR:club"});
  EXPECT_EQ(SeenForm(*feed), SeenForm(*stored));
  // The stored copy written alike its feed twin takes the twin's digest
  // without working out its own form.
  SeenForms forms({feed});
  EXPECT_EQ(forms.DigestLike(*stored, feed.get()), forms.Digest(*feed));
}

TEST(Mirror, UidsOfItsOwnAreTheSameOnEveryRun) {
  EXPECT_EQ(TakenUid("club", "match-1@league.example"),
            std::string(kDerivedUidPrefix) + "(club)-match-1@league.example");
  EXPECT_TRUE(IsDerivedUid(TakenUid("club", "x")));
  auto event = Event({"UID:a"});
  EXPECT_EQ(ErrorEventUid(*event), std::string(kErrorEventUidPrefix) + "-event-" + HexDigest("UID:a"));
  EXPECT_EQ(ErrorEventUid(*event, "club"), std::string(kErrorEventUidPrefix) + "(club)-event-" + HexDigest("UID:a"));
  CapturedLog standard;
  auto error_event = ErrorEvent(*Event({"UID:a", "SUMMARY:Match", "DTSTART:20250102T100000Z"}),
                                std::chrono::system_clock::now(), standard, "refused", "club");
  EXPECT_EQ(ical::FirstValue(error_event.get(), "SUMMARY"), "Calendar Error (club): Match");
  EXPECT_EQ(ical::FirstValue(error_event.get(), "UID"),
            std::string(kErrorEventUidPrefix) + "(club)-event-" + HexDigest("UID:a"));
}

// Ownership in the triage: an existing object is its path, its mark ("" for
// none) and its events' lines; or, without lines, an object whose data could
// not be read.
struct Listed {
  std::string path;
  std::string mark;
  std::optional<std::vector<std::string>> inner;
};

std::vector<std::string> MarkedLines(const std::string& uid, const std::string& summary, const std::string& mark) {
  std::vector<std::string> lines = {"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20250101T000000Z",
                                    "DTSTART:20250102T100000Z", "SUMMARY:" + summary};
  if (!mark.empty()) lines.push_back("X-FERROW-MIRROR:" + mark);
  lines.push_back("END:VEVENT");
  return lines;
}

Listed MarkedObject(const std::string& path, const std::string& uid, const std::string& summary, const std::string& mark) {
  return Listed{path, mark, MarkedLines(uid, summary, mark)};
}

std::vector<StoredObject> StoreListed(const std::vector<Listed>& stored) {
  std::vector<caldav::CalendarObject> objects;
  for (const Listed& s : stored) {
    caldav::CalendarObject object;
    object.path = s.path;
    object.etag = "e-" + s.path;
    if (s.inner) {
      object.data = testing::Calendar(*s.inner);
    } else {
      object.data_error = Error::Of("ical: unexpected end of file");
    }
    objects.push_back(object);
  }
  return StoreObjects(objects, false);
}

const std::string kPerson1 = "/cal/birthday-anna.ics";
const std::string kPerson2 = "/cal/dentist.ics";
const std::string kOld = "/cal/" + std::string(kObjectNameStart) + "2024-01-01T000000Z-9-0.ics";
const std::string kClub = "/cal/" + std::string(kObjectNameStart) + "2025-01-01T000000Z-7-0.ics";
const std::string kSchool = "/cal/" + std::string(kObjectNameStart) + "2025-01-01T000000Z-8-0.ics";

struct OwnRow {
  std::string name;
  std::vector<Listed> existing;
  std::vector<std::vector<std::string>> feed;  // each: UID and SUMMARY
  TriageMode mode;
  std::string mirror;
  std::vector<std::string> want_write;   // UID, " -> " and the path it replaces
  std::vector<std::string> want_remove;
  size_t want_unchanged;
  size_t want_left_alone;
  std::vector<std::string> want_log;
};

// The person's own events of every case: one that reads, one that does not.
const std::vector<Listed> kPersons = {MarkedObject(kPerson1, "anna@phone", "Anna's birthday", ""),
                                      Listed{kPerson2, "", std::nullopt}};

std::vector<Listed> Joined(std::vector<Listed> a, const std::vector<Listed>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const OwnRow kOwnRows[] = {
    // A person's own events stay under every policy, also with an empty feed.
    {"PersonsOwnUnderError", kPersons, {{"m1", "Match"}}, TriageMode::kErrors, "", {"m1"}, {}, 0, 2, {}},
    {"PersonsOwnUnderUnknown", kPersons, {{"m1", "Match"}}, TriageMode::kUnknown, "", {"m1"}, {}, 0, 2, {}},
    {"PersonsOwnUnderAll", kPersons, {}, TriageMode::kAll, "", {}, {}, 0, 2, {}},
    {"PersonsOwnUnderAllNamed", kPersons, {{"m1", "Match"}}, TriageMode::kAll, "club", {"m1"}, {}, 0, 2, {}},
    {"PersonsOwnAfterSourceErrors", kPersons, {}, TriageMode::kSourceErrors, "", {}, {}, 0, 2, {}},
    // One whose UID the feed has is taken over, written over and marked.
    {"PersonsEventTheFeedHasIsTakenOver", kPersons, {{"anna@phone", "Anna's birthday"}}, TriageMode::kUnknown,
     "club", {"anna@phone -> " + kPerson1}, {}, 0, 1, {}},
    // The unnamed mirror: an earlier version's object is its own, unchanged
    // without its mark, removed when the feed drops it.
    {"UnnamedKeepsEarlierObjectsUnrewritten",
     {MarkedObject(kOld, "m1", "Match", ""), MarkedObject(kOld + "x", "m2", "Gone", "")},
     {{"m1", "Match"}},
     TriageMode::kUnknown, "", {}, {kOld + "x"}, 1, 0, {}},
    // A named mirror takes over the unnamed mirror's objects its feed has,
    // and leaves the others (not counted: ferrow wrote them).
    {"NamedTakesOverTheUnnamedMirrorsObjects",
     {MarkedObject(kOld, "m1", "Match", ""), MarkedObject(kOld + "y", "m3", "Match 3", "(unnamed)"), MarkedObject(kOld + "x", "m2", "Gone", "")},
     {{"m1", "Match"}, {"m3", "Match 3"}},
     TriageMode::kAll, "club", {"m1 -> " + kOld, "m3 -> " + kOld + "y"}, {}, 0, 0, {}},
    // Another mirror's object is never touched; the event goes in under a
    // UID of this mirror's, with a line the first time.
    {"AnotherMirrorsUidIsWrittenUnderOneOfItsOwn",
     {MarkedObject(kSchool, "m1", "School's match", "school")},
     {{"m1", "Club's match"}},
     TriageMode::kUnknown, "club", {TakenUid("club", "m1")}, {}, 0, 0,
     {"event \"m1\" is mirror \"school\"'s: mirror \"club\" writes its own as \"" + TakenUid("club", "m1") + "\""}},
    {"AnotherMirrorsUidWrittenBeforeIsUnchanged",
     {MarkedObject(kSchool, "m1", "School's match", "school"), MarkedObject(kClub, TakenUid("club", "m1"), "Club's match", "club")},
     {{"m1", "Club's match"}},
     TriageMode::kUnknown, "club", {}, {}, 1, 0, {}},
    {"TheUnnamedMirrorMeetsANamedOnesUid",
     {MarkedObject(kSchool, "m1", "School's match", "school")},
     {{"m1", "Match"}},
     TriageMode::kErrors, "", {TakenUid("", "m1")}, {}, 0, 0,
     {"event \"m1\" is mirror \"school\"'s: mirror \"(unnamed)\" writes its own as \"" + TakenUid("", "m1") + "\""}},
    // Once the other mirror's object is gone, the UID of its own goes.
    {"ItsOwnUidGoesWhenTheOtherMirrorsObjectDoes",
     {MarkedObject(kClub, TakenUid("club", "m1"), "Club's match", "club")},
     {{"m1", "Club's match"}},
     TriageMode::kErrors, "club", {"m1"}, {kClub}, 0, 0, {}},
    // Two mirrors, one calendar: each removes only what it wrote, also
    // under all and with an empty feed.
    {"NamedRemovesOnlyItsOwn",
     Joined(kPersons, {MarkedObject(kClub, "c1", "Club", "club"), MarkedObject(kSchool, "s1", "School", "school"),
                     MarkedObject(kOld, "u1", "Unnamed", "")}),
     {},
     TriageMode::kAll, "club", {}, {kClub}, 0, 2, {}},
    {"UnnamedRemovesOnlyItsOwn",
     Joined(kPersons, {MarkedObject(kClub, "c1", "Club", "club"), MarkedObject(kOld, "u1", "Unnamed", ""),
                     Listed{kOld + "z", "", std::nullopt}}),
     {},
     TriageMode::kUnknown, "", {}, {kOld + "z", kOld}, 0, 2, {}},
    // Unreadable objects under ferrow's names: the unnamed mirror's. A named
    // mirror cannot tell whose they are and leaves them.
    {"NamedLeavesUnreadableFerrowObjects", {Listed{kOld, "", std::nullopt}}, {}, TriageMode::kUnknown, "club", {},
     {}, 0, 0, {}},
    // Error events: each mirror's own, by mark.
    {"OtherMirrorsErrorEventsStay",
     {MarkedObject(kSchool, std::string(kErrorEventUidPrefix) + "(school)-event-1", "Calendar Error (school): x", "school")},
     {},
     TriageMode::kUnknown, "club", {}, {}, 0, 0, {}},
    {"ItsOwnStaleErrorEventGoes",
     {MarkedObject(kClub, std::string(kErrorEventUidPrefix) + "(club)-event-1", "Calendar Error (club): x", "club")},
     {},
     TriageMode::kErrors, "club", {}, {kClub}, 0, 0, {}},
};

class OwnTriage : public ::testing::TestWithParam<OwnRow> {};

TEST_P(OwnTriage, ChangesOnlyTheMirrorsOwn) {
  const OwnRow& c = GetParam();
  std::vector<std::shared_ptr<ical::Component>> feed;
  for (const auto& e : c.feed) {
    feed.push_back(Event({"UID:" + e[0], "DTSTAMP:20250101T000000Z", "DTSTART:20250102T100000Z", "SUMMARY:" + e[1]}));
  }
  CapturedLog standard;
  std::vector<EventGroup> groups = testing::GroupEvents(feed, standard);
  std::vector<StoredObject> existing = StoreListed(c.existing);
  Triage got = TriageEvents(groups, existing, c.mode, standard, SeenForms(), ZoneNames(), c.mirror);
  std::vector<std::string> writes;
  for (const GroupWrite& w : got.to_write) writes.push_back(w.group.uid + (w.path.empty() ? "" : " -> " + w.path));
  EXPECT_THAT(writes, ElementsAreArray(c.want_write));
  std::vector<std::string> removes;
  for (const ObjectRemoval& r : got.to_remove) removes.push_back(r.path);
  EXPECT_THAT(removes, ElementsAreArray(c.want_remove));
  EXPECT_EQ(got.unchanged, c.want_unchanged);
  EXPECT_EQ(got.left_alone, c.want_left_alone);
  EXPECT_THAT(standard.Lines(), ElementsAreArray(c.want_log));
  // Every event written carries the UID it is written under.
  for (const GroupWrite& w : got.to_write) {
    for (const auto& event : w.group.events) EXPECT_EQ(ical::FirstValue(event.get(), "UID"), w.group.uid);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnTriage, ::testing::ValuesIn(kOwnRows),
                         CaseNames([](const OwnRow& r) { return r.name; }));

TEST(OwnTriage, CountsAreTheMirrorsOwnAndTheLeftAloneLineSaysHowMany) {
  const std::vector<Listed> stored = Joined(kPersons, {MarkedObject(kClub, "c1", "Club", "club"),
                                                     MarkedObject(kSchool, "s1", "School", "school")});
  std::vector<StoredObject> existing = StoreListed(stored);
  CapturedLog progress, standard;
  std::vector<std::shared_ptr<ical::Component>> feed = {
      Event({"UID:c1", "DTSTAMP:20250101T000000Z", "DTSTART:20250102T100000Z", "SUMMARY:Club"})};
  Removal removal = DecideRemoval("/cal/", existing, GroupEventsQuietly(feed), false, RemovePolicy::kUnknown, true,
                                  progress, standard, SeenForms(), ZoneNames(), "club");
  EXPECT_THAT(progress.Lines(), ElementsAre("…triaged events: 0 to add, 0 to remove, 1 unchanged",
                                            "left alone: 2 objects ferrow did not write"));
  EXPECT_THAT(removal.to_write, IsEmpty());
  EXPECT_THAT(removal.to_remove, IsEmpty());
}

}  // namespace
}  // namespace ferrow::sync
