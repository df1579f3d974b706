// Whole runs of the binary against a real Radicale, one server for the
// suite and one calendar per test, each read back over CalDAV after every
// run: the first run mirrors the feed, an unchanged feed changes nothing, a
// changed event alone is replaced in place, the removal policies (deletions
// after the writes), the dry run, and a feed that cannot be fetched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "ferrow_process.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/dav_reader.h"
#include "tests/e2e/support/feed_server.h"
#include "tests/e2e/support/radicale.h"

namespace ferrow::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using Members = std::map<std::string, std::string>;  // path -> entity tag

class SyncRadicaleTest : public RadicaleSuite<SyncRadicaleTest> {
 protected:
  void SetUp() override {
    RadicaleSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dav_ = std::make_unique<DavReader>(server_->port(), server_->user(), server_->password());
  }

  // One run that mirrors ics into the calendar named cal.
  FerrowResult Sync(const std::string& cal, const std::string& ics, std::vector<std::string> extra = {}) const {
    // One request at a time: these cases check each line and request in the
    // feed's order (requests in flight are covered by the mirror and interop
    // tests).
    std::vector<std::string> args = {"-ics", ics, "-caldav", server_->url(), "-netrc", netrc_, "-cal", cal,
                                     "-jobs", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunFerrow(args);
  }

  std::unique_ptr<DavReader> dav_;
  TempFiles files_;
};

// members with the one at path replaced: the same paths, a new entity tag
// at path and the old ones elsewhere.
void ExpectReplacedInPlace(const Members& before, const Members& after, const std::string& path) {
  ASSERT_TRUE(before.contains(path)) << path;
  ASSERT_TRUE(after.contains(path)) << path;
  EXPECT_NE(after.at(path), before.at(path));
  Members expected = before;
  expected[path] = after.at(path);
  EXPECT_EQ(after, expected);
}

TEST_F(SyncRadicaleTest, MirrorsTheFeedThenWritesOnlyWhatChanged) {
  const std::string cal = server_->CalendarPath("Work");
  std::vector<std::string> events = TestEvents(24);
  std::string feed = files_.Write("feed.ics", Feed(events));

  // The first run writes every event, in feed order, each under this run's
  // identifier and its index.
  FerrowResult first = Sync("Work", feed);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  std::vector<std::string> progress = Progress(first);
  EXPECT_THAT(progress, Contains("…triaged events: 24 to add, 0 to remove, 0 unchanged"));
  const std::string id = WrittenRunId(first, cal);
  ASSERT_FALSE(id.empty()) << first.out;
  std::vector<std::string> wrote;
  std::map<std::string, std::string> path_of;  // UID -> object path
  for (int k = 1; k <= 24; ++k) {
    std::string path = NewObjectPath(cal, id, k - 1);
    wrote.push_back("…wrote event: " + std::to_string(k) + " at \"" + path + "\"");
    path_of[EventUid(k)] = path;
  }
  EXPECT_THAT(StartingWith(progress, "…wrote event: "), ElementsAreArray(wrote));
  EXPECT_EQ(progress.back(), "Finished");

  // What the server stores: one event per object, its text as the feed had
  // it, with the definitions of exactly the zones its times name.
  std::map<std::string, std::string> stored = dav_->Objects(cal);
  ASSERT_EQ(stored.size(), 24u);
  std::set<std::string> zones_seen;
  for (int k = 1; k <= 24; ++k) {
    SCOPED_TRACE("event " + std::to_string(k));
    const std::string& text = stored[path_of[EventUid(k)]];
    EXPECT_EQ(CountComponents(text, "VEVENT"), 1);
    const std::string event = OwnProperties(text, "VEVENT");
    const std::string fed = OwnProperties(TestEvent(k), "VEVENT");
    EXPECT_EQ(Value(event, "UID"), EventUid(k));
    EXPECT_EQ(Value(event, "SUMMARY"), EventSummary(k));
    EXPECT_EQ(Value(event, "DESCRIPTION"), Value(fed, "DESCRIPTION"));
    EXPECT_THAT(Value(event, "LOCATION"), StartsWith("Room " + std::to_string(k)));
    for (const char* name : {"DTSTART", "DTEND", "DURATION", "RRULE", "EXDATE"}) {
      EXPECT_EQ(Values(event, name), Values(fed, name)) << name;
    }
    EXPECT_EQ(CountComponents(text, "VALARM"), CountComponents(TestEvent(k), "VALARM"));
    Zones zones = ZonesOf(text);
    EXPECT_EQ(zones.named, ZonesOf(TestEvent(k)).named);
    EXPECT_THAT(zones.defined, ElementsAreArray(zones.named));  // each named zone, once
    zones_seen.insert(zones.named.begin(), zones.named.end());
  }
  EXPECT_THAT(zones_seen, ElementsAre("America/New_York", "Europe/Berlin"));
  EXPECT_THAT(dav_->Members(server_->CalendarPath("Home")), IsEmpty());

  // The same feed again, compared in full (past the run record): every
  // event unchanged, nothing deleted or written.
  Members before = dav_->Members(cal);
  FerrowResult again = Sync("Work", feed, {"-full"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_THAT(Between(Progress(again), "…triaged events: 0 to add, 0 to remove, 24 unchanged", "Finished"),
              ElementsAre("…triaged events: 0 to add, 0 to remove, 24 unchanged",
                          "…writing events: 0 to write to \"" + cal + "\"",
                          "…removing events: 0 to remove from \"" + cal + "\"", "Finished"));
  EXPECT_EQ(dav_->Members(cal), before);
  // Without -full the run record tells that nothing changed: the events are
  // not even listed.
  FerrowResult unchanged = Sync("Work", feed);
  EXPECT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_NE(unchanged.out.find("ferrow: …nothing changed since the last run\n"), std::string::npos) << unchanged.out;
  EXPECT_EQ(unchanged.out.find("…getting existing events"), std::string::npos) << unchanged.out;
  FerrowResult quiet = Sync("Work", feed, {"-quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");

  // A dry run of a changed feed tells what it would do and does nothing.
  std::vector<std::string> changed = events;
  changed[6] = Replace(changed[6], "SUMMARY:Event 7", "SUMMARY:Event 7 moved to Friday");
  FerrowResult dry = Sync("Work", files_.Write("dry.ics", Feed(changed)), {"-dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_THAT(Standard(dry), ElementsAre("Dry-run, nothing changed and nothing more to do."));
  // The triage line, then one line for the event that would be replaced.
  std::vector<std::string> dry_progress = Progress(dry);
  ASSERT_GE(dry_progress.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(dry_progress.end() - 2, dry_progress.end()),
              ElementsAre("…triaged events: 1 to add, 0 to remove, 23 unchanged",
                          "…would replace: \"" + EventUid(7) + "\" \"Event 7 moved to Friday\" 20250308 at \"" +
                              path_of[EventUid(7)] + "\""));
  EXPECT_EQ(dav_->Members(cal), before);

  // One event changes at a time (re-titled; moved by an hour with its
  // LAST-MODIFIED as it was): its object alone is written again, in place,
  // with If-Match, and nothing is deleted.
  struct Change {
    int event;
    std::string from, to;
  };
  for (const Change& c : {Change{7, "SUMMARY:Event 7", "SUMMARY:Event 7 moved to Friday"},
                          Change{8, "DTSTART;TZID=Europe/Berlin:20250309T100000",
                                 "DTSTART;TZID=Europe/Berlin:20250309T090000"}}) {
    SCOPED_TRACE(c.to);
    events[c.event - 1] = Replace(events[c.event - 1], c.from, c.to);
    before = dav_->Members(cal);
    const std::string old_path = path_of[EventUid(c.event)];
    FerrowResult r = Sync("Work", files_.Write("changed.ics", Feed(events)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(Between(Progress(r), "…triaged events: 1 to add, 0 to remove, 23 unchanged", "Finished"),
                ElementsAre("…triaged events: 1 to add, 0 to remove, 23 unchanged",
                            "…writing events: 1 to write to \"" + cal + "\"",
                            "…wrote event: 1 at \"" + old_path + "\"",
                            "…removing events: 0 to remove from \"" + cal + "\"", "Finished"));
    ExpectReplacedInPlace(before, dav_->Members(cal), old_path);
    std::string text = dav_->Get(old_path);
    EXPECT_EQ(Value(text, "UID"), EventUid(c.event));
    EXPECT_THAT(ContentLines(text), Contains(c.to));
  }
}

// An object whose event names a zone it does not define (as a build that
// did not match a TZID written with an escape stored it) is written once
// with the definition the feed brings; the next run writes nothing. An event
// whose zone the feed does not define either stays as it is on every run.
TEST_F(SyncRadicaleTest, AnObjectMissingAZoneTheFeedDefinesIsWrittenOnce) {
  server_->AddCalendar("Zones");
  const std::string cal = server_->CalendarPath("Zones");
  const std::string club = "BEGIN:VEVENT\r\nUID:club@zones.test\r\nDTSTAMP:20250101T000000Z\r\n"
                           "DTSTART;TZID=\"Club, Time\":20250303T190000\r\n"
                           "DTEND;TZID=\"Club, Time\":20250303T210000\r\nSUMMARY:Quiz night\r\nEND:VEVENT\r\n";
  const std::string nowhere = "BEGIN:VEVENT\r\nUID:nowhere@zones.test\r\nDTSTAMP:20250101T000000Z\r\n"
                              "DTSTART;TZID=Nowhere/Unknown:20250304T190000\r\n"
                              "DTEND;TZID=Nowhere/Unknown:20250304T210000\r\nSUMMARY:Far away\r\nEND:VEVENT\r\n";
  const std::string zone = "BEGIN:VTIMEZONE\r\nTZID:Club\\, Time\r\nBEGIN:STANDARD\r\n"
                           "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\n"
                           "TZNAME:CLUB\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zones//EN\r\n";
  // Stored as such a build left them: the events without the definition.
  FerrowResult first = Sync("Zones", files_.Write("bare.ics", head + club + nowhere + "END:VCALENDAR\r\n"));
  ASSERT_EQ(first.status, 0) << first.err;
  Members before = dav_->Members(cal);
  ASSERT_EQ(before.size(), 2u);
  std::string club_path;
  for (const auto& [path, text] : dav_->Objects(cal)) {
    if (Value(text, "UID") == "club@zones.test") club_path = path;
    ASSERT_THAT(ZonesOf(text).defined, IsEmpty()) << text;
  }
  ASSERT_FALSE(club_path.empty());

  const std::string feed = files_.Write("zoned.ics", head + zone + club + nowhere + "END:VCALENDAR\r\n");
  FerrowResult mended = Sync("Zones", feed);
  ASSERT_EQ(mended.status, 0) << mended.err;
  EXPECT_THAT(Between(Progress(mended), "…triaged events: 1 to add, 0 to remove, 1 unchanged", "Finished"),
              ElementsAre("…triaged events: 1 to add, 0 to remove, 1 unchanged",
                          "…writing events: 1 to write to \"" + cal + "\"",
                          "…wrote event: 1 at \"" + club_path + "\"",
                          "…removing events: 0 to remove from \"" + cal + "\"", "Finished"));
  ExpectReplacedInPlace(before, dav_->Members(cal), club_path);
  EXPECT_THAT(ZonesOf(dav_->Get(club_path)).defined, ElementsAre("Club\\, Time"));

  before = dav_->Members(cal);
  // -full: compared in full, not ended early by the run record.
  FerrowResult again = Sync("Zones", feed, {"-full"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(Progress(again), Contains("…triaged events: 0 to add, 0 to remove, 2 unchanged"));
  EXPECT_EQ(dav_->Members(cal), before);
}

TEST_F(SyncRadicaleTest, RemovalPolicies) {
  server_->AddCalendar("Policies");
  const std::string cal = server_->CalendarPath("Policies");
  std::vector<std::string> events = TestEvents(6);
  FerrowResult first = Sync("Policies", files_.Write("all.ics", Feed(events)));
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string first_id = WrittenRunId(first, cal);
  const std::string departed = NewObjectPath(cal, first_id, 2);  // event 3

  // Event 3 leaves the feed.
  events.erase(events.begin() + 2);
  std::string feed = files_.Write("five.ics", Feed(events));

  Members before = dav_->Members(cal);
  ASSERT_EQ(before.size(), 6u);
  FerrowResult kept = Sync("Policies", feed, {"-remove", "error"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(Progress(kept), Contains("…triaged events: 0 to add, 0 to remove, 6 unchanged"));
  EXPECT_EQ(dav_->Members(cal), before);

  FerrowResult removed = Sync("Policies", feed, {"-remove", "unknown"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_THAT(Between(Progress(removed), "…triaged events: 0 to add, 1 to remove, 5 unchanged",
                      "…removing: 1 of 1 at \"" + departed + "\""),
              ElementsAre("…triaged events: 0 to add, 1 to remove, 5 unchanged",
                          "…writing events: 0 to write to \"" + cal + "\"",
                          "…removing events: 1 to remove from \"" + cal + "\"",
                          "…removing: 1 of 1 at \"" + departed + "\""));
  Members expected = before;
  expected.erase(departed);
  EXPECT_EQ(dav_->Members(cal), expected);

  // Policy all as a dry run: no triage line, the listing, nothing done.
  before = dav_->Members(cal);
  FerrowResult dry = Sync("Policies", feed, {"-remove", "all", "-dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_THAT(Progress(dry), Contains("…removing all existing events"));
  EXPECT_THAT(Progress(dry), Not(Contains(StartsWith("…triaged events:"))));
  EXPECT_THAT(Standard(dry), ElementsAre("Dry-run, nothing changed and nothing more to do."));
  EXPECT_THAT(StartingWith(Progress(dry), "…would "), ::testing::SizeIs(5));
  EXPECT_THAT(StartingWith(Progress(dry), "…would replace: \"" + EventUid(1) + "\" "), ::testing::SizeIs(1));
  EXPECT_EQ(dav_->Members(cal), before);

  // Policy all writes every event again, each over the object of its UID
  // (an object of a UID the feed lacks would go, after the writes).
  FerrowResult all = Sync("Policies", feed, {"-remove", "all"});
  ASSERT_EQ(all.status, 0) << all.err;
  std::vector<std::string> progress = Progress(all);
  EXPECT_THAT(progress, Not(Contains(StartsWith("…triaged events:"))));
  EXPECT_THAT(progress, Contains("…removing events: 0 to remove from \"" + cal + "\""));
  std::set<std::string> written;
  for (const std::string& m : StartingWith(progress, "…wrote event: ")) {
    written.insert(m.substr(m.find(" at \"") + 5, m.size() - m.find(" at \"") - 6));
  }
  std::set<std::string> old_paths;
  for (const auto& [path, etag] : before) old_paths.insert(path);
  EXPECT_EQ(written, old_paths);
  std::map<std::string, std::string> stored = dav_->Objects(cal);
  std::set<std::string> uids, paths;
  for (const auto& [path, text] : stored) {
    paths.insert(path);
    uids.insert(Value(text, "UID"));
  }
  EXPECT_EQ(paths, old_paths);
  EXPECT_THAT(uids, ElementsAre(EventUid(1), EventUid(2), EventUid(4), EventUid(5), EventUid(6)));
}

// A person's own events, stored by a calendar program (plain PUTs of this
// test, at names of its own): a timed event, a day-long one and a weekly
// series with a moved instance.
std::map<std::string, std::string> PersonsOwnEvents(const std::string& cal) {
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//Calendar 1.0//EN\r\n";
  const std::string tail = "END:VCALENDAR\r\n";
  return {
      {cal + "D1F3A2B0-dentist.ics",
       head + "BEGIN:VEVENT\r\nUID:D1F3A2B0-dentist@phone\r\nDTSTAMP:20250101T090000Z\r\n"
              "DTSTART:20250305T080000Z\r\nDTEND:20250305T090000Z\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\n" + tail},
      {cal + "anna-birthday.ics",
       head + "BEGIN:VEVENT\r\nUID:anna-birthday@phone\r\nDTSTAMP:20250101T090000Z\r\n"
              "DTSTART;VALUE=DATE:20250309\r\nDTEND;VALUE=DATE:20250310\r\nRRULE:FREQ=YEARLY\r\n"
              "SUMMARY:Anna's birthday\r\nEND:VEVENT\r\n" + tail},
      {cal + "yoga.ics",
       head + "BEGIN:VEVENT\r\nUID:yoga@phone\r\nDTSTAMP:20250101T090000Z\r\n"
              "DTSTART:20250303T170000Z\r\nDTEND:20250303T180000Z\r\nRRULE:FREQ=WEEKLY;COUNT=10\r\n"
              "SUMMARY:Yoga\r\nEND:VEVENT\r\n"
              "BEGIN:VEVENT\r\nUID:yoga@phone\r\nDTSTAMP:20250101T090000Z\r\n"
              "RECURRENCE-ID:20250310T170000Z\r\nDTSTART:20250311T170000Z\r\nDTEND:20250311T180000Z\r\n"
              "SUMMARY:Yoga (Tuesday)\r\nEND:VEVENT\r\n" + tail},
  };
}

// A calendar holding a person's own events beside a mirror, under each
// policy: no run deletes or changes any of them, also a run of all, a run
// whose feed drops an event and one whose feed has none at all.
TEST_F(SyncRadicaleTest, ThePersonsOwnEventsStayUnderEveryPolicy) {
  struct Step {
    std::string label;
    int events;  // the feed's events: 1 to this
    std::vector<std::string> extra;
  };
  const std::vector<Step> steps = {{"first run", 4, {}},
                                   {"same feed", 4, {}},
                                   {"one event fewer", 3, {}},
                                   {"no events", 0, {"-allow-empty"}}};
  for (const char* policy : {"error", "unknown", "all"}) {
    SCOPED_TRACE(std::string("-remove ") + policy);
    const std::string name = std::string("Shared-") + policy;
    server_->AddCalendar(name);
    const std::string cal = server_->CalendarPath(name);
    const std::map<std::string, std::string> own = PersonsOwnEvents(cal);
    for (const auto& [path, text] : own) ASSERT_TRUE(dav_->Put(path, text));
    const Members own_before = dav_->Members(cal);
    const std::map<std::string, std::string> own_texts = dav_->Objects(cal);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.label);
      // -full: every run triages, so that each says what it left alone.
      std::vector<std::string> extra = {"-remove", policy, "-full"};
      extra.insert(extra.end(), step.extra.begin(), step.extra.end());
      FerrowResult r = Sync(name, files_.Write(name + ".ics", Feed(TestEvents(step.events))), extra);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(Progress(r), Contains("left alone: 3 objects ferrow did not write"));
      std::map<std::string, std::string> after = dav_->Objects(cal);
      Members members = dav_->Members(cal);
      for (const auto& [path, etag] : own_before) {
        ASSERT_TRUE(members.contains(path)) << path << " deleted";
        EXPECT_EQ(members.at(path), etag) << path << " changed";
        EXPECT_EQ(after.at(path), own_texts.at(path)) << path << " changed";
      }
      // The mirror's own events: the feed's, or under error those it ever had.
      std::set<std::string> mirrored;
      for (const auto& [path, text] : after) {
        if (!own.contains(path)) mirrored.insert(Value(text, "UID"));
      }
      const int want = std::string(policy) == "error" ? 4 : step.events;
      EXPECT_EQ(mirrored.size(), static_cast<size_t>(want));
    }
  }
}

TEST_F(SyncRadicaleTest, UnreadableFeedWritesOneErrorEventAndTheNextCleanRunRemovesIt) {
  server_->AddCalendar("Errors");
  const std::string cal = server_->CalendarPath("Errors");
  FeedServer feeds;
  ASSERT_TRUE(feeds.Start());
  feeds.Publish("/team.ics", Feed(TestEvents(5)));

  FerrowResult first = Sync("Errors", feeds.Url("/team.ics"));
  ASSERT_EQ(first.status, 0) << first.err;
  Members clean = dav_->Members(cal);
  ASSERT_EQ(clean.size(), 5u);

  // The feed answers 404: nothing is deleted (not even under policy all),
  // the source-error event is written, and the run still ends with 0.
  FerrowResult broken = Sync("Errors", feeds.Url("/gone.ics"), {"-remove", "all"});
  EXPECT_EQ(broken.status, 0);
  EXPECT_THAT(Standard(broken), ElementsAre("source errors, leaving events unchanged: \"" + cal + "\"",
                                            "source errors: http/404 Not Found"));
  std::vector<std::string> progress = Progress(broken);
  EXPECT_THAT(progress, Contains("…removing events: 0 to remove from \"" + cal + "\""));
  EXPECT_THAT(progress, Not(Contains(StartsWith("…removing: "))));
  EXPECT_THAT(progress, Contains("…writing events: 1 to write to \"" + cal + "\""));
  EXPECT_EQ(progress.back(), "Finished");
  const std::string id = WrittenRunId(broken, cal);
  ASSERT_FALSE(id.empty()) << broken.out;
  std::string error_path = NewObjectPath(cal, id, 0);
  Members with_error = clean;
  with_error[error_path] = "";
  Members after = dav_->Members(cal);
  if (after.contains(error_path)) with_error[error_path] = after[error_path];
  EXPECT_EQ(after, with_error);
  std::string text = dav_->Get(error_path);
  EXPECT_THAT(Value(text, "UID"), StartsWith(std::string(kErrorEventUidPrefix) + "-"));
  EXPECT_EQ(Value(text, "SUMMARY"), "Ferrow: Source calendar errors");
  EXPECT_EQ(Value(text, "DESCRIPTION"), "Read errors:\\nhttp/404 Not Found");

  // Still broken the same way: the source-error event stays as it is, and
  // the run still tells the error.
  FerrowResult still = Sync("Errors", feeds.Url("/gone.ics"));
  EXPECT_EQ(still.status, 0);
  EXPECT_THAT(Standard(still), Contains("source errors: http/404 Not Found"));
  EXPECT_THAT(Progress(still), Contains("…writing events: 0 to write to \"" + cal + "\""));
  EXPECT_THAT(Progress(still), Contains("…removing events: 0 to remove from \"" + cal + "\""));
  EXPECT_EQ(dav_->Members(cal), after);

  // The feed is back: the error event goes, the events stay.
  FerrowResult mended = Sync("Errors", feeds.Url("/team.ics"));
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_THAT(Between(Progress(mended), "…triaged events: 0 to add, 1 to remove, 5 unchanged",
                      "…removing: 1 of 1 at \"" + error_path + "\""),
              ::testing::SizeIs(4));
  EXPECT_EQ(dav_->Members(cal), clean);
}

}  // namespace
}  // namespace ferrow::testing
