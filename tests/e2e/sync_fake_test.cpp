// Whole runs of the binary against the scripted in-memory CalDAV server, for
// what a real server does not do on demand: failed deletions, refused and
// malformed answers to PUT, a Location header, events the writer refuses,
// and how their errors reach the closing fatal line. Every request the run
// sends is recorded and checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "ferrow_process.h"
#include "platform/text/digest.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/fake_caldav.h"

namespace ferrow::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

const std::string kCal = FakeCaldav::CalendarPath("Work");  // "/calendars/user/work/"

// A run against server that mirrors feed (on standard input) into "Work".
// One request at a time unless the case says otherwise: most cases check
// requests and lines in the feed's order.
FerrowResult Sync(const FakeCaldav& server, const std::string& feed, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-caldav", server.url(), "-cal", "Work"};
  if (std::find(extra.begin(), extra.end(), "-jobs") == extra.end()) args.insert(args.end(), {"-jobs", "1"});
  args.insert(args.end(), extra.begin(), extra.end());
  FerrowRun run;
  run.stdin_data = feed;
  return RunFerrow(args, run);
}

// A stored calendar object holding one event.
std::string Object(const std::string& event) {
  // With the definitions of the feed's zones, as a run writes an event that
  // names one: an object without them would be written again to mend it.
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Feed Test//Feed 1.0//EN\r\n" + std::string(kTestZones) +
         event + "END:VCALENDAR\r\n";
}

// An error event that an earlier run left at kCal + name.
std::string StaleErrorEvent(const std::string& name) {
  return Object("BEGIN:VEVENT\r\nUID:" + std::string(kErrorEventUidPrefix) + "-" + kCal + name +
                "\r\nDTSTAMP:20250101T090000Z\r\nDTSTART;VALUE=DATE:20250101\r\n"
                "SUMMARY:Calendar Error: \r\nEND:VEVENT\r\n");
}

std::vector<std::string> Paths(const std::vector<FakeRequest>& requests) {
  std::vector<std::string> paths;
  for (const FakeRequest& r : requests) paths.push_back(r.path);
  return paths;
}

// The run identifier of the run's first PUT to a new object.
std::string PutRunId(const FakeCaldav& server) {
  for (const FakeRequest& put : server.Requests("PUT")) {
    if (std::string id = RunIdOfPath(put.path, kCal); !id.empty()) return id;
  }
  return "";
}

// The methods of the requests that change the calendar, in order.
std::vector<std::string> Changes(const FakeCaldav& server) {
  std::vector<std::string> methods;
  for (const FakeRequest& request : server.Requests()) {
    if (request.method == "DELETE" || request.method == "PUT") methods.push_back(request.method);
  }
  return methods;
}

std::string Join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : "\n") + t;
  return out;
}

// A deletion goes with the entity tag of the listing. An object that
// changed since (412) is left for the next run, one already gone (404, 410)
// is what the run wanted: a line each, no destination error.
TEST(SyncFakeTest, DeletionIsConditionalAndAnObjectChangedOrGoneIsNoFailure) {
  struct Case {
    std::string name;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"changed since the listing", 412,
       "412 Precondition Failed (changed since it was listed: left for the next run)"},
      {"gone already", 404, "404 Not Found (already gone)"},
      {"gone for good", 410, "410 Gone (already gone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    server.PutObject(kCal + "old-a", StaleErrorEvent("old-a"));
    server.PutObject(kCal + "old-b", StaleErrorEvent("old-b"));
    const std::string tag_a = "\"e" + std::to_string(StaleErrorEvent("old-a").size()) + "\"";
    server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "DELETE" && r.path == kCal + "old-a") return FakeReply{c.status, {}, ""};
      return std::nullopt;
    });

    FerrowResult r = Sync(server, Feed({TestEvent(1)}));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<FakeRequest> deletes = server.Requests("DELETE");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0].path, kCal + "old-a");
    EXPECT_EQ(deletes[0].Header("If-Match"), tag_a);
    EXPECT_EQ(deletes[1].Header("If-Match"), "\"e" + std::to_string(StaleErrorEvent("old-b").size()) + "\"");
    EXPECT_THAT(Standard(r), ElementsAre("removeall \"" + kCal + "old-a\": " + c.line));
    EXPECT_EQ(Progress(r).back(), "Finished");
    EXPECT_FALSE(server.Objects("Work").contains(kCal + "old-b"));
  }
}

// What is written never makes the server schedule: the organizer and each
// attendee are marked SCHEDULE-AGENT=CLIENT. An object an earlier version
// wrote without the mark, also one a scheduling server marked delivered, is
// not written again for it.
TEST(SyncFakeTest, WrittenMeetingsNeverScheduleAndObjectsWrittenWithoutTheMarkStay) {
  const std::string meeting =
      "BEGIN:VEVENT\r\nUID:meeting@feed.test\r\nDTSTAMP:20250101T090000Z\r\nDTSTART:20250303T100000Z\r\n"
      "DTEND:20250303T110000Z\r\nSUMMARY:Planning\r\nORGANIZER;CN=Alice:mailto:alice@example.org\r\n"
      "ATTENDEE;PARTSTAT=ACCEPTED:mailto:alice@example.org\r\nATTENDEE;RSVP=TRUE:mailto:bob@example.org\r\n"
      "END:VEVENT\r\n";
  // As the writer stored it before it marked anything, and as Cyrus keeps
  // that once it delivered the invitation.
  const std::string unmarked =
      Replace(Replace(meeting, "PARTSTAT=ACCEPTED:", "PARTSTAT=ACCEPTED;RSVP=FALSE:"), "UID:meeting@", "UID:old@");
  const std::string delivered = Replace(Replace(unmarked, "RSVP=TRUE:", "RSVP=TRUE;SCHEDULE-STATUS=1.2:"),
                                        "UID:old@", "UID:delivered@");
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  server.PutObject(kCal + "old", Object(unmarked));
  server.PutObject(kCal + "delivered", Object(delivered));
  const std::map<std::string, std::string> before = server.Objects("Work");

  const std::string feed = Feed({Replace(meeting, "UID:meeting@", "UID:old@"),
                                  Replace(meeting, "UID:meeting@", "UID:delivered@"), meeting});
  FerrowResult r = Sync(server, feed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Progress(r), Contains("…triaged events: 1 to add, 0 to remove, 2 unchanged"));
  std::vector<FakeRequest> puts = server.Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(Value(puts[0].body, "UID"), "meeting@feed.test");
  EXPECT_THAT(ContentLines(puts[0].body),
              IsSupersetOf({"ORGANIZER;CN=Alice;SCHEDULE-AGENT=CLIENT:mailto:alice@example.org",
                            "ATTENDEE;PARTSTAT=ACCEPTED;RSVP=FALSE;SCHEDULE-AGENT=CLIENT:mailto:alice@example.org",
                            "ATTENDEE;RSVP=TRUE;SCHEDULE-AGENT=CLIENT:mailto:bob@example.org"}));
  for (const auto& [path, text] : before) EXPECT_EQ(server.Objects("Work").at(path), text) << path;

  // The next run finds the marked object the same as its feed event.
  FerrowResult again = Sync(server, feed);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(Progress(again), Contains("…triaged events: 0 to add, 0 to remove, 3 unchanged"));
  EXPECT_EQ(server.Requests("PUT").size(), 1u);
}

TEST(SyncFakeTest, FailedDeletionIsOneDestinationErrorAndTheRunGoesOn) {
  struct Case {
    std::string name;
    std::vector<std::string> stale;  // error events of an earlier run, in query order
    std::string failing;
    FakeReply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a DELETE answered 403", {"old-a"}, "old-a", FakeReply{403, {}, ""}, "403 Forbidden"},
      {"the second of three deletions fails",
       {"old-a", "old-b", "old-c"},
       "old-b",
       FakeReply{500, {{"Content-Type", "text/plain"}}, "disk full\n"},
       "500 Internal Server Error: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    std::vector<std::string> stale_paths;
    for (const std::string& name : c.stale) {
      stale_paths.push_back(kCal + name);
      server.PutObject(kCal + name, StaleErrorEvent(name));
    }
    const std::string failing = kCal + c.failing;
    server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "DELETE" && r.path == failing) return c.reply;
      return std::nullopt;
    });

    FerrowResult r = Sync(server, Feed({TestEvent(1)}));
    EXPECT_EQ(r.status, 1);
    // Every path is tried, in order, all after the last write.
    EXPECT_THAT(Paths(server.Requests("DELETE")), ElementsAreArray(stale_paths));
    std::vector<std::string> want = {"PUT"};
    want.insert(want.end(), c.stale.size(), "DELETE");
    EXPECT_EQ(Changes(server), want);
    EXPECT_THAT(Standard(r), ElementsAre("removeall \"" + failing + "\": " + c.error,
                                         "destination errors: " + c.error));
    std::vector<std::string> progress = Progress(r);
    EXPECT_THAT(progress, Contains(StartsWith("…wrote event: 1 at ")));
    EXPECT_EQ(progress.back(), "Finished");
    std::map<std::string, std::string> left = server.Objects("Work");
    EXPECT_EQ(left.size(), 2u);
    EXPECT_TRUE(left.contains(failing));
  }
}

TEST(SyncFakeTest, SecondMasterOfAUidWithAnotherTitleIsAnEventOfItsOwnAndTheFirstReplacesTheStoredOneInPlace) {
  // Two feed events share the UID and start of one stored event and both
  // differ from it in title: the first is written over the stored object,
  // the second as a new object under the UID and its start, every run alike;
  // nothing is deleted.
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  const std::string stored = kCal + "one";
  server.PutObject(stored, Object(TestEvent(1)));
  const std::string tag = "\"e" + std::to_string(Object(TestEvent(1)).size()) + "\"";
  const std::string second_uid = EventUid(1) + "-20250302T140000";

  FerrowResult r = Sync(server, Feed({Replace(TestEvent(1), "SUMMARY:Lunch", "SUMMARY:Early lunch"),
                                      Replace(TestEvent(1), "SUMMARY:Lunch", "SUMMARY:Late lunch")}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Progress(r), Contains("…triaged events: 2 to add, 0 to remove, 0 unchanged"));
  EXPECT_THAT(Standard(r), ElementsAre("duplicate event \"" + EventUid(1) +
                                       "\" with another start or title: written as \"" + second_uid + "\""));
  EXPECT_THAT(server.Requests("DELETE"), IsEmpty());
  std::vector<FakeRequest> puts = server.Requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].path, stored);
  EXPECT_EQ(puts[0].Header("If-Match"), tag);
  EXPECT_EQ(puts[0].Header("If-None-Match"), "");
  EXPECT_EQ(CountComponents(puts[0].body, "VEVENT"), 1);
  EXPECT_THAT(Value(puts[0].body, "SUMMARY"), StartsWith("Early lunch"));
  EXPECT_NE(puts[1].path, stored);
  EXPECT_EQ(puts[1].Header("If-None-Match"), "*");
  EXPECT_EQ(CountComponents(puts[1].body, "VEVENT"), 1);
  EXPECT_EQ(Value(puts[1].body, "UID"), second_uid);
  EXPECT_THAT(Value(puts[1].body, "SUMMARY"), StartsWith("Late lunch"));
  EXPECT_EQ(server.Objects("Work").size(), 2u);
}

TEST(SyncFakeTest, EveryWriteRefusedLeavesEveryStoredEventInPlace) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  for (int i = 1; i <= 4; ++i) server.PutObject(kCal + "old-" + std::to_string(i), Object(TestEvent(i)));
  server.PutObject(kCal + "stale-error", StaleErrorEvent("stale-error"));
  const std::map<std::string, std::string> before = server.Objects("Work");
  server.SetScript([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "PUT") return FakeReply{500, {{"Content-Type", "text/plain"}}, "try later\n"};
    return std::nullopt;
  });

  // Every event changed, one new, one gone from the feed.
  std::vector<std::string> feed;
  for (int i = 2; i <= 5; ++i) feed.push_back(Replace(TestEvent(i), "SUMMARY:", "SUMMARY:Changed "));
  FerrowResult r = Sync(server, Feed(feed), {"-remove", "error"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(Progress(r), Contains("…triaged events: 4 to add, 1 to remove, 1 unchanged"));
  // Each group tried once and its error event once; only the earlier run's
  // error event is deleted, after the writes.
  std::vector<std::string> want(8, "PUT");
  want.push_back("DELETE");
  EXPECT_EQ(Changes(server), want);
  EXPECT_THAT(Paths(server.Requests("DELETE")), ElementsAre(kCal + "stale-error"));
  std::map<std::string, std::string> after = before;
  after.erase(kCal + "stale-error");
  EXPECT_EQ(server.Objects("Work"), after);
  EXPECT_THAT(StartingWith(Standard(r), "putcalendarobject: "),
              ElementsAre("putcalendarobject: 500 Internal Server Error: try later",
                          "putcalendarobject: 500 Internal Server Error: try later",
                          "putcalendarobject: 500 Internal Server Error: try later",
                          "putcalendarobject: 500 Internal Server Error: try later"));
}

TEST(SyncFakeTest, ReplacementAnswered412IsReportedAndNothingElseIsTouched) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  for (int i = 1; i <= 3; ++i) server.PutObject(kCal + "old-" + std::to_string(i), Object(TestEvent(i)));
  const std::map<std::string, std::string> before = server.Objects("Work");
  server.SetScript([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "PUT" && !r.Header("If-Match").empty()) return FakeReply{412, {}, ""};
    return std::nullopt;
  });

  // Event 1 unchanged, event 2 changed, event 3 gone from the feed.
  FerrowResult r = Sync(server, Feed({TestEvent(1), Replace(TestEvent(2), "SUMMARY:", "SUMMARY:Changed ")}));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(Progress(r), Contains("…triaged events: 1 to add, 0 to remove, 2 unchanged"));
  std::vector<FakeRequest> puts = server.Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, kCal + "old-2");
  EXPECT_EQ(puts[0].Header("If-Match"), "\"e" + std::to_string(before.at(kCal + "old-2").size()) + "\"");
  EXPECT_THAT(server.Requests("DELETE"), IsEmpty());
  EXPECT_THAT(Standard(r), ElementsAre("putcalendarobject: 412 Precondition Failed",
                                       "destination errors: 412 Precondition Failed"));
  EXPECT_EQ(server.Objects("Work"), before);
}

TEST(SyncFakeTest, EventLostWithItsErrorEventGivesTwoDestinationErrors) {
  struct Case {
    std::string name;
    std::function<FakeReply(FakeCaldav&, const FakeRequest&)> reply;
    bool stored;                                  // whether the server kept what was put
    std::function<std::string(std::string)> error;  // the error of a put to that path
  };
  const std::vector<Case> cases = {
      {"refused with 403",
       [](FakeCaldav&, const FakeRequest& r) {
         return FakeReply{403, {{"Content-Type", "text/plain"}}, "no writing to " + r.path + "\n"};
       },
       false, [](std::string path) { return "403 Forbidden: no writing to " + path; }},
  };
  // One request at a time, the order is the groups'; four at a time, each
  // error event still follows its own write, and the outcome is the same.
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(c.name + ", -jobs " + jobs);
      FakeCaldav server({"Work"});
      ASSERT_TRUE(server.ok());
      server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.method == "PUT") return c.reply(server, r);
        return std::nullopt;
      });

      FerrowResult r = Sync(server, Feed({TestEvent(1), TestEvent(2)}), {"-jobs", jobs});
      EXPECT_EQ(r.status, 1);
      const std::string id = PutRunId(server);
      ASSERT_FALSE(id.empty());
      const std::vector<std::string> puts = {NewObjectPath(kCal, id, 0), NewObjectPath(kCal, id, 0, true),
                                             NewObjectPath(kCal, id, 1), NewObjectPath(kCal, id, 1, true)};
      std::vector<std::string> errors;
      for (const std::string& path : puts) errors.push_back(c.error(path));
      const std::vector<std::string> lines = {
          "putcalendarobject: " + errors[0], "putcalendarobject-retry: " + errors[1],
          "putcalendarobject: " + errors[2], "putcalendarobject-retry: " + errors[3]};
      const std::vector<std::string> standard = Standard(r);
      if (std::string(jobs) == "1") {
        EXPECT_THAT(Paths(server.Requests("PUT")), ElementsAreArray(puts));
        EXPECT_THAT(standard,
                    ElementsAre(lines[0], lines[1], lines[2], lines[3], "destination errors: " + Join(errors)));
      } else {
        const std::vector<std::string> sent = Paths(server.Requests("PUT"));
        EXPECT_THAT(sent, UnorderedElementsAreArray(puts));
        for (size_t group : {0, 2}) {
          const auto write = std::find(sent.begin(), sent.end(), puts[group]);
          EXPECT_LT(write, std::find(sent.begin(), sent.end(), puts[group + 1]));
          const auto line = std::find(standard.begin(), standard.end(), lines[group]);
          ASSERT_NE(line, standard.end());
          EXPECT_EQ(*(line + 1), lines[group + 1]);
        }
        ASSERT_EQ(standard.size(), 5u);
        EXPECT_EQ(standard.back(), "destination errors: " + Join(errors));
      }
      std::vector<std::string> progress = Progress(r);
      EXPECT_THAT(progress, Not(Contains(StartsWith("…wrote"))));
      EXPECT_EQ(progress.back(), "Finished");
      EXPECT_EQ(server.Objects("Work").size(), c.stored ? 4u : 0u);
    }
  }
}

TEST(SyncFakeTest, ProgressShowsThePathOfTheLocationHeader) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method != "PUT") return std::nullopt;
    server.PutObject(r.path, r.body);
    // The entity tag of the answer is not read: a weak one is no error.
    return FakeReply{201, {{"Location", "http://elsewhere.test" + r.path + "%20(stored)"}, {"ETag", "W/\"7\""}}, ""};
  });

  FerrowResult r = Sync(server, Feed({TestEvent(1), TestEvent(2)}));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string id = PutRunId(server);
  EXPECT_THAT(StartingWith(Progress(r), "…wrote event: "),
              ElementsAre("…wrote event: 1 at \"" + NewObjectPath(kCal, id, 0) + " (stored)\"",
                          "…wrote event: 2 at \"" + NewObjectPath(kCal, id, 1) + " (stored)\""));
  // New objects of text/calendar, never put over anything; the feed's text
  // escaped as TEXT, with the zones the event names.
  std::vector<FakeRequest> puts = server.Requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  for (const FakeRequest& put : puts) {
    EXPECT_EQ(put.Header("Content-Type"), "text/calendar");
    EXPECT_EQ(put.Header("If-Match"), "");
    EXPECT_EQ(put.Header("If-None-Match"), "*");
  }
  EXPECT_THAT(ContentLines(puts[0].body), Contains("LOCATION:Room 1\\, Building B\\, Berlin"));
  EXPECT_THAT(ContentLines(puts[0].body), Contains("SUMMARY:Lunch\\, talk and walk 1"));
  EXPECT_EQ(ZonesOf(puts[0].body).named, std::set<std::string>{"America/New_York"});
  EXPECT_THAT(ZonesOf(puts[0].body).defined, ElementsAre("America/New_York"));
}

TEST(SyncFakeTest, EventTheWriterRefusesIsReplacedByItsErrorEvent) {
  const std::string event =
      "BEGIN:VEVENT\r\nUID:broken@feed.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART;TZID=Europe/Berlin:20250301T003000\r\nDTEND;TZID=Europe/Berlin:20250301T013000\r\n"
      "SUMMARY:Broken\\, but visible\r\nDESCRIPTION:Why it broke\r\nEND:VEVENT\r\n";
  struct Case {
    std::string name, from, to;
    std::string why;  // the writer's error, as the error event's COMMENT and the log give it
  };
  const std::vector<Case> cases = {
      {"two SUMMARY", "DESCRIPTION:", "SUMMARY:Second\r\nDESCRIPTION:",
       "ical: failed to encode \"VEVENT\": want at most one \"SUMMARY\" property, got 2"},
      {"DTEND with DURATION", "DESCRIPTION:", "DURATION:PT1H\r\nDESCRIPTION:",
       "ical: failed to encode VEVENT: only one of DTEND and DURATION can be specified"},
      {"a VTODO child", "END:VEVENT", "BEGIN:VTODO\r\nUID:todo\r\nEND:VTODO\r\nEND:VEVENT",
       "ical: failed to encode VEVENT: nested \"VTODO\" components are forbidden, only VALARM is allowed"},
      {"a malformed DTEND", "T013000\r\n", "T01300Z\r\n",
       "ical: malformed DATE-TIME value \"20250301T01300Z\" in \"DTEND\""},
      {"a malformed alarm trigger", "END:VEVENT",
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-15M\r\nEND:VALARM\r\nEND:VEVENT",
       "ical: malformed DURATION value \"-15M\" in \"TRIGGER\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    FerrowResult r = Sync(server, Feed({Replace(event, c.from, c.to)}));
    std::vector<FakeRequest> puts = server.Requests("PUT");
    EXPECT_EQ(r.status, 0) << r.err;
    // Nothing of the event reached the server: one PUT, of its error event,
    // on the event's own day in Berlin, which says why.
    ASSERT_EQ(puts.size(), 1u);
    const std::string id = PutRunId(server);
    const std::string path = NewObjectPath(kCal, id, 0);
    EXPECT_THAT(Standard(r), ElementsAre("refused event \"broken@feed.test\" at \"" + path + "\": " + c.why));
    EXPECT_EQ(puts[0].path, NewObjectPath(kCal, id, 0, true));
    EXPECT_THAT(Progress(r), Contains("…wrote error event: 1 at \"" + NewObjectPath(kCal, id, 0, true) + "\""));
    std::string body = puts[0].body;
    const std::string uid = Value(body, "UID");
    EXPECT_THAT(uid, StartsWith(std::string(kErrorEventUidPrefix) + "-event-"));
    if (size_t at = body.find("\r\nDTSTAMP:"); at != std::string::npos && body.size() > at + 26 &&
                                                 body[at + 18] == 'T' && body[at + 25] == 'Z') {
      body.replace(at + 10, 16, "<now>");
    }
    EXPECT_EQ(body,
              "BEGIN:VCALENDAR\r\nPRODID:-//" + std::string(kPublisherDomain) + "//NONSGML ferrow//EN\r\n"
              "VERSION:2.0\r\nBEGIN:VEVENT\r\nCOMMENT:Calendar Error:\\n" + Replace(c.why, ",", "\\,") +
                  "\r\nDESCRIPTION:Calendar Error: Why it broke\r\n"
              "DTEND;VALUE=DATE:20250302\r\nDTSTAMP:<now>\r\nDTSTART;VALUE=DATE:20250301\r\n"
              "SUMMARY:Calendar Error: Broken\\, but visible\r\nUID:" + uid +
                  "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  }
}

TEST(SyncFakeTest, ServerRefusalGivesItsReasonInTheErrorEventAndOnTheLogButNoSecret) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  const std::string token = "YWxpY2U6czNjcmV0LXB3";  // alice:s3cret-pw
  server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method != "PUT" || r.body.find("UID:" + EventUid(2) + "\r\n") == std::string::npos) return std::nullopt;
    // A server that echoes what it was sent, the credentials among it.
    return FakeReply{400, {{"Content-Type", "text/plain"}},
                     "Main component missing\r\n\x1b[31m(got " + r.Header("Authorization") +
                         ", user alice, password s3cret-pw)\r\n"};
  });
  TempFiles files;
  const std::string netrc = files.Write(
      "netrc", "machine 127.0.0.1:" + std::to_string(server.port()) + " login alice password s3cret-pw\n");
  std::filesystem::permissions(netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  FerrowResult r = Sync(server, Feed({TestEvent(1), TestEvent(2)}), {"-netrc", netrc});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string id = PutRunId(server);
  const std::string path = NewObjectPath(kCal, id, 1);
  const std::string why =
      "400 Bad Request: Main component missing [31m(got Basic xxxxx, user alice, password xxxxx)";
  EXPECT_THAT(Standard(r), ElementsAre("refused event \"" + EventUid(2) + "\" at \"" + path + "\": " + why));
  const std::string stored = server.Objects("Work").at(NewObjectPath(kCal, id, 1, true));
  EXPECT_THAT(ContentLines(stored), Contains("COMMENT:Calendar Error:\\n400 Bad Request: Main component missing "
                                             "[31m(got Basic xxxxx\\, user alice\\, password xxxxx)"));
  for (const std::string& secret : {std::string("s3cret-pw"), token}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }
}

// What servers refuse or lose but whose meaning is clear is written repaired.
TEST(SyncFakeTest, RepairableEventsAreWrittenRepaired) {
  const std::string event =
      "BEGIN:VEVENT\r\nLAST-MODIFIED:20250101T090000Z\r\nDTSTART:20250301\r\nRRULE:\r\nCATEGORIES:\r\n"
      "SUMMARY:Nul\x01 here\r\nLOCATION:Room 4, Building B\r\nEND:VEVENT\r\n";
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  FerrowResult r = Sync(server, Feed({event}));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<FakeRequest> puts = server.Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, NewObjectPath(kCal, PutRunId(server), 0));
  std::vector<std::string> lines = ContentLines(puts[0].body);
  EXPECT_THAT(lines, IsSupersetOf({"DTSTAMP:20250101T090000Z", "DTSTART;VALUE=DATE:20250301",
                                   "DTEND;VALUE=DATE:20250302", "SUMMARY:Nul\xef\xbf\xbd here",
                                   "LOCATION:Room 4\\, Building B"}));
  EXPECT_THAT(lines, Contains(StartsWith("UID:" + std::string(kDerivedUidPrefix) + "-")));
  EXPECT_THAT(lines, Not(Contains(StartsWith("RRULE"))));
  EXPECT_THAT(lines, Not(Contains(StartsWith("CATEGORIES"))));
}

TEST(SyncFakeTest, ListingThatHoldsControlBytesIsReadAndTheRunGoesOn) {
  // A server that stored a NUL byte of a SUMMARY (Radicale does) sends it raw
  // in its XML listing: read as U+FFFD, it equals the feed's event repaired
  // the same way, and a changed event is written over it.
  const std::string nul("\0", 1);
  const std::string with_nul = Replace(TestEvent(1), "SUMMARY:Lunch", "SUMMARY:Lunch" + nul + "\x1f");
  struct Case {
    std::string name;
    std::string feed_event;
    std::string progress;
    std::vector<std::string> changes;
  } cases[] = {
      {"the same event", with_nul, "…triaged events: 0 to add, 0 to remove, 2 unchanged", {}},
      {"a new title", Replace(with_nul, "SUMMARY:Lunch", "SUMMARY:Late lunch"),
       "…triaged events: 1 to add, 0 to remove, 1 unchanged", {"PUT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    server.PutObject(kCal + "raw", Object(with_nul));
    server.PutObject(kCal + "plain", Object(TestEvent(2)));

    FerrowResult r = Sync(server, Feed({c.feed_event, TestEvent(2)}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(Progress(r), Contains(c.progress));
    EXPECT_EQ(Changes(server), c.changes);
    std::map<std::string, std::string> stored = server.Objects("Work");
    EXPECT_EQ(stored.size(), 2u);
    if (!c.changes.empty()) {
      EXPECT_THAT(Value(stored[kCal + "raw"], "SUMMARY"), StartsWith("Late lunch\xef\xbf\xbd\xef\xbf\xbd"));
    }
  }
}

TEST(SyncFakeTest, SourceErrorsWriteTheSourceErrorEventAndRemoveOnlyEarlierErrorEvents) {
  // A feed that stays unreadable leaves one source-error event, not one more
  // per run (a dry run changes nothing: see DryRunChangesNothingOnEveryPath).
  {
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    server.PutObject(kCal + "kept", Object(TestEvent(1)));
    server.PutObject(kCal + "unusable", Object(TestEvent(2) + TestEvent(3)));
    server.PutObject(kCal + "earlier-error", StaleErrorEvent("earlier-error"));
    TempFiles files;
    const std::string missing = files.Path("missing.ics");

    std::vector<std::string> args = {"-ics", missing, "-remove", "all"};
    FerrowResult r = Sync(server, "", args);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> standard = Standard(r);
    ASSERT_EQ(standard.size(), 2u) << r.err;
    EXPECT_EQ(standard[0], "source errors, leaving events unchanged: \"" + kCal + "\"");
    EXPECT_THAT(standard[1], StartsWith("source errors: open " + missing + ": "));
    std::vector<FakeRequest> puts = server.Requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, NewObjectPath(kCal, PutRunId(server), 0));
    EXPECT_EQ(puts[0].Header("If-None-Match"), "*");
    EXPECT_EQ(Value(puts[0].body, "SUMMARY"), "Ferrow: Source calendar errors");
    EXPECT_THAT(Value(puts[0].body, "UID"), StartsWith(std::string(kErrorEventUidPrefix) + "-"));
    EXPECT_EQ(Changes(server), (std::vector<std::string>{"PUT", "DELETE"}));
    EXPECT_THAT(Paths(server.Requests("DELETE")), ElementsAre(kCal + "earlier-error"));
    EXPECT_EQ(Progress(r).back(), "Finished");
    EXPECT_EQ(server.Objects("Work").size(), 3u);
  }
}

// A feed of 2 MB whose event holds 100,000 components nested one in the
// other: structural damage, a source error like any unreadable feed, and
// nothing of the calendar touched but the source-error event written.
TEST(SyncFakeTest, FeedNestedDeeperThan64IsASourceError) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  server.PutObject(kCal + "kept", Object(TestEvent(1)));
  std::string deep = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:deep\r\n"
                     "DTSTAMP:20250101T000000Z\r\nDTSTART:20250102T100000Z\r\nSUMMARY:Deep\r\n";
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) deep += "BEGIN:X-N\r\n";
  for (int i = 0; i < kDepth; ++i) deep += "END:X-N\r\n";
  deep += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  ASSERT_GT(deep.size(), 2000000u);

  FerrowResult r = Sync(server, deep, {"-remove", "unknown"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Standard(r), ElementsAre("source errors, leaving events unchanged: \"" + kCal + "\"",
                                       "source errors: ical: malformed component: components nested deeper than 64"));
  EXPECT_EQ(Progress(r).back(), "Finished");
  EXPECT_THAT(server.Requests("DELETE"), IsEmpty());
  std::vector<FakeRequest> puts = server.Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(Value(puts[0].body, "SUMMARY"), "Ferrow: Source calendar errors");
  std::map<std::string, std::string> left = server.Objects("Work");
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(left[kCal + "kept"], Object(TestEvent(1)));
}

TEST(SyncFakeTest, UnreadableStoredObjectIsRemovedAndNamedAndTheRunGoesOn) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  server.PutObject(kCal + "cut.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n");
  server.PutObject(kCal + "kept.ics", Object(TestEvent(1)));

  FerrowResult r = Sync(server, Feed({TestEvent(1), TestEvent(2)}));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(Progress(r), Contains("…triaged events: 1 to add, 1 to remove, 1 unchanged"));
  EXPECT_EQ(Changes(server), (std::vector<std::string>{"PUT", "DELETE"}));
  EXPECT_THAT(Paths(server.Requests("DELETE")), ElementsAre(kCal + "cut.ics"));
  EXPECT_THAT(Standard(r), ElementsAre(StartsWith("destination errors: existing unreadable data \"" + kCal +
                                                  "cut.ics\": ")));
  EXPECT_EQ(server.Objects("Work").size(), 2u);
}

TEST(SyncFakeTest, DryRunListsWhatWouldChangeAndChangesNothing) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  for (int i = 1; i <= 3; ++i) server.PutObject(kCal + "old-" + std::to_string(i) + ".ics", Object(TestEvent(i)));
  server.PutObject(kCal + "unusable", Object(TestEvent(5) + TestEvent(6)));

  // Event 1 unchanged, 2 changed, 3 gone, 4 new.
  FerrowResult r = Sync(server, Feed({TestEvent(1), Replace(TestEvent(2), "SUMMARY:Event 2", "SUMMARY:Event 2 later"),
                                      TestEvent(4)}),
                        {"-remove", "unknown", "-dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> progress = Progress(r);
  ASSERT_GE(progress.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(progress.end() - 5, progress.end()),
              ElementsAre("…triaged events: 2 to add, 2 to remove, 1 unchanged",
                          "…would replace: \"" + EventUid(2) + "\" \"Event 2 later\" 20250303T120000Z at \"" + kCal +
                              "old-2.ics\"",
                          "…would write: \"" + EventUid(4) + "\" \"Event 4\" 20250305T100000 Europe/Berlin",
                          "…would remove: \"" + EventUid(5) + "\" \"Event 5\" 20250306T140000 America/New_York at \"" +
                              kCal + "unusable\"",
                          "…would remove: \"" + EventUid(3) + "\" \"Event 3\" 20250304 at \"" + kCal + "old-3.ics\""));
  EXPECT_THAT(Standard(r), ElementsAre("Dry-run, nothing changed and nothing more to do."));
  EXPECT_THAT(server.Requests("PUT"), IsEmpty());
  EXPECT_THAT(server.Requests("DELETE"), IsEmpty());
}

// A dry run changes nothing, whatever path the run takes: it tells what it
// would write and remove, and sends no request that changes the calendar.
TEST(SyncFakeTest, DryRunChangesNothingOnEveryPath) {
  TempFiles files;
  const std::string missing = files.Path("missing.ics");
  const std::string error_uid = std::string(kErrorEventUidPrefix) + "-";
  const std::string dry = "Dry-run, nothing changed and nothing more to do.";
  const std::string leaving = "source errors, leaving events unchanged: \"" + kCal + "\"";
  struct Case {
    std::string name;
    std::string feed;               // on standard input
    std::vector<std::string> args;  // besides -dry-run
    int status;
    std::vector<std::string> standard;  // each line's start
    std::vector<std::string> would;     // the "…would" lines' starts, in order
  };
  const std::vector<Case> cases = {
      {"readable feed",
       Feed({Replace(TestEvent(2), "SUMMARY:Event 2", "SUMMARY:Event 2 later"), TestEvent(3)}),
       {"-remove", "unknown"},
       0,
       {dry},
       {"…would replace: \"" + EventUid(2) + "\" \"Event 2 later\" ", "…would write: \"" + EventUid(3) + "\" ",
        "…would remove: \"" + error_uid + kCal + "earlier-error\" "}},
      {"unreadable feed",
       "",
       {"-ics", missing, "-remove", "all"},
       0,
       {"source errors: open " + missing + ": ", leaving, dry},
       {"…would write: \"" + error_uid + "feed-" + HexDigest(missing) + "\" \"Ferrow: Source calendar errors\" ",
        "…would remove: \"" + error_uid + kCal + "earlier-error\" "}},
      {"empty feed under the guard",
       Feed({}),
       {"-remove", "unknown"},
       0,
       {"source errors: source calendar has no events; 1 existing events kept", leaving, dry},
       {"…would write: \"" + error_uid + "feed-" + HexDigest("") + "\" \"Ferrow: Source calendar errors\" ",
        "…would remove: \"" + error_uid + kCal + "earlier-error\" "}},
      {"failed lookup", Feed({TestEvent(1)}), {"-cal", "Elsewhere"}, 1, {"unable to find calendar \"Elsewhere\": "}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    server.PutObject(kCal + "old-2", Object(TestEvent(2)));
    server.PutObject(kCal + "earlier-error", StaleErrorEvent("earlier-error"));
    const std::map<std::string, std::string> before = server.Objects("Work");
    std::vector<std::string> args = c.args;
    args.push_back("-dry-run");

    FerrowResult r = Sync(server, c.feed, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> standard = Standard(r);
    ASSERT_EQ(standard.size(), c.standard.size()) << r.err;
    for (size_t i = 0; i < standard.size(); ++i) EXPECT_THAT(standard[i], StartsWith(c.standard[i]));
    std::vector<std::string> would = StartingWith(Progress(r), "…would ");
    ASSERT_EQ(would.size(), c.would.size()) << r.out << r.err;
    for (size_t i = 0; i < would.size(); ++i) EXPECT_THAT(would[i], StartsWith(c.would[i]));
    EXPECT_THAT(Progress(r), Not(Contains("Finished")));
    // Only requests that read.
    for (const FakeRequest& request : server.Requests()) {
      EXPECT_THAT(request.method, ::testing::AnyOf("PROPFIND", "REPORT", "GET", "OPTIONS")) << request.path;
    }
    EXPECT_EQ(server.Objects("Work"), before);
  }
}

// An error event stays while its fault does: a run that meets the same fault
// again changes nothing, another text is written in its place, and it goes
// with the fault. The same holds for the source-error event.
TEST(SyncFakeTest, ErrorEventsStayWhileTheirFaultDoes) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  const std::string broken = Replace(TestEvent(2), "DTSTAMP:", "DTEND:2025030T1000Z\r\nDTSTAMP:");
  ASSERT_NE(broken, TestEvent(2));
  TempFiles files;
  const std::string missing = files.Path("missing.ics");
  struct Step {
    std::string name;
    std::string feed;  // on standard input
    std::vector<std::string> args;
    std::vector<std::string> changes;  // methods, in order
    std::string progress;              // a line the run prints, "" for none
  };
  std::string error_path, source_error_path;  // where the error events were written
  const std::vector<Step> steps = {
      {"first run", Feed({TestEvent(1), broken}), {}, {"PUT", "PUT"}, "…wrote error event: 2 at "},
      {"the same fault", Feed({TestEvent(1), broken}), {}, {}, "…kept error event: 1 at "},
      {"once more", Feed({TestEvent(1), broken}), {}, {}, "…kept error event: 1 at "},
      {"another title", Feed({TestEvent(1), Replace(broken, "SUMMARY:Event 2", "SUMMARY:Event two")}),
       {}, {"PUT"}, "…wrote error event: 1 at "},
      {"mended", Feed({TestEvent(1), TestEvent(2)}), {}, {"PUT", "DELETE"}, "…wrote event: 1 at "},
      {"feed gone", "", {"-ics", missing}, {"PUT"}, "…encountered calendar errors, appending error event"},
      {"feed still gone", "", {"-ics", missing}, {}, ""},
      {"feed empty", "", {"-ics", missing}, {"PUT"}, ""},
      {"feed back", Feed({TestEvent(1), TestEvent(2)}), {}, {"DELETE"}, "…triaged events: 0 to add, 1 to remove, 2 unchanged"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    server.ResetCounts();
    if (step.name == "feed empty") files.Write("missing.ics", "");  // another fault of the same feed
    // One request at a time, so that the lines' numbers and the order of the
    // requests are those of the feed.
    std::vector<std::string> args = step.args;
    args.insert(args.end(), {"-jobs", "1"});
    FerrowResult r = Sync(server, step.feed, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Changes(server), step.changes);
    if (!step.progress.empty()) {
      EXPECT_THAT(Progress(r), Contains(StartsWith(step.progress))) << r.out;
    }
    std::vector<FakeRequest> puts = server.Requests("PUT");
    if (step.name == "first run") error_path = puts[1].path;
    if (step.name == "the same fault") {
      EXPECT_THAT(Progress(r), Contains("…kept error event: 1 at \"" + error_path + "\""));
    }
    if (step.name == "another title") {
      // In place, under the same UID.
      ASSERT_EQ(puts.size(), 1u);
      EXPECT_EQ(puts[0].path, error_path);
      EXPECT_NE(puts[0].Header("If-Match"), "");
      EXPECT_EQ(Value(puts[0].body, "SUMMARY"), "Calendar Error: Event two");
      EXPECT_THAT(Value(puts[0].body, "UID"), StartsWith(std::string(kErrorEventUidPrefix) + "-event-"));
    }
    if (step.name == "mended") {
      EXPECT_THAT(Paths(server.Requests("DELETE")), ElementsAre(error_path));
    }
    if (step.name == "feed gone") source_error_path = puts[0].path;
    if (step.name == "feed still gone" || step.name == "feed empty") {
      EXPECT_THAT(Standard(r), Contains(StartsWith("source errors: ")));
    }
    if (step.name == "feed empty") {
      ASSERT_EQ(puts.size(), 1u);
      EXPECT_EQ(puts[0].path, source_error_path);
      EXPECT_EQ(Value(puts[0].body, "DESCRIPTION"), "Read errors:\\nsource calendar is empty");
    }
    if (step.name == "feed back") {
      EXPECT_THAT(Paths(server.Requests("DELETE")), ElementsAre(source_error_path));
    }
  }
  EXPECT_EQ(server.Objects("Work").size(), 2u);
}

TEST(SyncFakeTest, TriageErrorComesBeforeTheDeletionErrorInTheFatalLine) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  server.PutObject(kCal + "a", Object(TestEvent(1)));
  server.PutObject(kCal + "b", Object(TestEvent(1)));  // the same UID again
  server.SetScript([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "DELETE" && r.path == kCal + "b") return FakeReply{403, {}, ""};
    return std::nullopt;
  });

  FerrowResult r = Sync(server, Feed({TestEvent(1), TestEvent(2)}));
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> progress = Progress(r);
  EXPECT_THAT(progress, Contains("…triaged events: 1 to add, 1 to remove, 1 unchanged"));
  EXPECT_THAT(progress, Contains(StartsWith("…wrote event: 1 at ")));
  EXPECT_EQ(progress.back(), "Finished");
  EXPECT_THAT(Standard(r), ElementsAre("removeall \"" + kCal + "b\": 403 Forbidden",
                                       "destination errors: duplicate UID \"" + kCal + "b\": \"" + EventUid(1) +
                                           "\"\n403 Forbidden"));
}

// A feed that cannot be told from a publisher's glitch (zero bytes, or
// suddenly no events at all) removes nothing under -remove=unknown or all: the
// run writes the source-error event beside the events the calendar holds.
TEST(SyncFakeTest, FeedWithNothingInItKeepsTheCalendarsEvents) {
  TempFiles files;
  const std::string empty_file = files.Write("empty.ics", "");
  const std::string no_events = Feed({});
  const std::string config = files.Write("allow.conf", "allow-empty = true\n");
  const std::string kept2 = "source calendar has no events; 2 existing events kept";
  struct Case {
    std::string name;
    std::string feed;               // on standard input
    std::vector<std::string> args;  // "FEED" stands for the fake server's feed URL
    std::string feed_reply;         // "200" or "204": the server's answer to GET /feed.ics, empty
    bool stale_error_event;         // the calendar also holds an error event of an earlier run
    std::string error;              // the source error; "" when the run mirrors the feed
    size_t left;                    // objects left in the calendar
  };
  const std::vector<Case> cases = {
      {"empty standard input", "", {"-remove", "unknown"}, "", false, "source calendar is empty", 3},
      {"empty file", "", {"-ics", empty_file, "-remove", "all"}, "", false, "source calendar is empty", 3},
      {"empty 200 answer", "", {"-ics", "FEED", "-remove", "unknown"}, "200", false, "source calendar is empty", 3},
      {"204 answer", "", {"-ics", "FEED", "-remove", "all"}, "204", false, "source calendar is empty", 3},
      {"empty answer under -remove=error", "", {"-ics", "FEED"}, "200", false, "source calendar is empty", 3},
      {"no events, unknown", no_events, {"-remove", "unknown"}, "", false, kept2, 3},
      {"no events, all", no_events, {"-remove=all"}, "", false, kept2, 3},
      // The source-error event of this run takes the place of the earlier one.
      {"no events, stale error event replaced", no_events, {"-remove=unknown"}, "", true, kept2, 3},
      {"no events, -remove=error keeps the events anyway", no_events, {}, "", true, "", 2},
      {"no events, -allow-empty", no_events, {"-remove=unknown", "-allow-empty"}, "", false, "", 0},
      {"no events, allow-empty in the file", no_events, {"-remove=all", "-config", config}, "", false, "", 0},
      {"no events, only a stale error event", no_events, {"-remove=unknown"}, "", true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    std::map<std::string, std::string> stored;
    if (c.name != "no events, only a stale error event") {
      stored = {{kCal + "a", Object(TestEvent(1))}, {kCal + "b", Object(TestEvent(2))}};
    }
    if (c.stale_error_event) stored[kCal + "old-error"] = StaleErrorEvent("old-error");
    for (const auto& [path, text] : stored) server.PutObject(path, text);
    server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "GET" && r.path == "/feed.ics") return FakeReply{std::stoi(c.feed_reply), {}, ""};
      return std::nullopt;
    });
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "FEED") a = server.url() + "feed.ics";
    }

    FerrowResult r = Sync(server, c.feed, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Progress(r).back(), "Finished");
    std::map<std::string, std::string> left = server.Objects("Work");
    EXPECT_EQ(left.size(), c.left);
    if (c.error.empty()) {
      EXPECT_THAT(Standard(r), IsEmpty());
      EXPECT_THAT(server.Requests("PUT"), IsEmpty());
      continue;
    }
    // Nothing deleted but an earlier error event, not one event lost.
    if (c.stale_error_event) {
      EXPECT_THAT(Paths(server.Requests("DELETE")), ElementsAre(kCal + "old-error"));
      stored.erase(kCal + "old-error");
    } else {
      EXPECT_THAT(server.Requests("DELETE"), IsEmpty());
    }
    for (const auto& [path, text] : stored) EXPECT_EQ(left[path], text) << path;
    EXPECT_THAT(Standard(r), ElementsAre("source errors, leaving events unchanged: \"" + kCal + "\"",
                                         "source errors: " + c.error));
    std::vector<FakeRequest> puts = server.Requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(Value(puts[0].body, "SUMMARY"), "Ferrow: Source calendar errors");
    EXPECT_EQ(Value(puts[0].body, "DESCRIPTION"), "Read errors:\\n" + Replace(c.error, ";", "\\;"));
  }
}

// Two runs against one calendar at once: the second waits for the first
// (whose query the server holds back) up to -timeout, then gives up with a
// fatal line before it reads or changes anything, or goes on once the first
// has finished.
TEST(SyncFakeTest, SecondRunOnACalendarWaitsForTheFirst) {
  struct Case {
    std::string name;
    std::string timeout;      // of the second run
    bool release_while_waiting;
  } cases[] = {
      {"gives up", "2s", false},
      {"goes on after the first", "60s", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaldav server({"Work", "Home"});
    ASSERT_TRUE(server.ok());
    server.PutObject(kCal + "a", Object(TestEvent(1)));
    std::mutex mu;
    std::condition_variable changed;
    bool release = false;
    int reports = 0;
    server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method != "REPORT" || r.path != kCal) return std::nullopt;
      std::unique_lock<std::mutex> lock(mu);
      if (++reports == 1) {  // the first run's query waits, at most a minute
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
      }
      return std::nullopt;
    });
    TempFiles files;
    FerrowRun run;
    run.env = {{"XDG_RUNTIME_DIR", files.Path("")}};
    run.timeout = std::chrono::seconds(90);
    run.stdin_data = Feed({TestEvent(1), TestEvent(2)});
    const std::vector<std::string> args = {"-caldav", server.url(), "-cal", "Work", "-remove", "unknown"};

    FerrowResult first;
    std::thread first_run([&] { first = RunFerrow(args, run); });
    {
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return reports >= 1; }));
    }
    // A run against another calendar of the same server is not held up.
    FerrowRun other = run;
    other.stdin_data = Feed({TestEvent(3)});
    FerrowResult home = RunFerrow({"-caldav", server.url(), "-cal", "Home"}, other);
    EXPECT_EQ(home.status, 0) << home.err;

    std::vector<std::string> second_args = args;
    second_args.insert(second_args.end(), {"-timeout", c.timeout});
    FerrowResult second;
    std::thread second_run([&] { second = RunFerrow(second_args, run); });
    if (c.release_while_waiting) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      second_run.join();
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      release = true;
      changed.notify_all();
    }
    first_run.join();
    if (c.release_while_waiting) second_run.join();

    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(Progress(first), Not(Contains(StartsWith("…waiting for another run"))));
    std::vector<std::string> progress = Progress(second);
    ASSERT_THAT(progress, Contains(StartsWith("…waiting for another run on this calendar: \"" + files.Path(""))));
    if (c.release_while_waiting) {
      EXPECT_EQ(second.status, 0) << second.err;
      // The second run read the calendar as the first left it: nothing to do.
      EXPECT_THAT(progress, Contains("…triaged events: 0 to add, 0 to remove, 2 unchanged"));
      EXPECT_EQ(reports, 2);
    } else {
      EXPECT_EQ(second.status, 1);
      std::vector<std::string> standard = Standard(second);
      ASSERT_EQ(standard.size(), 1u) << second.err;
      EXPECT_THAT(standard[0], StartsWith("calendar \"" + server.url() + kCal.substr(1) +
                                          "\" is in use by another run: gave up after 2s waiting for \"" +
                                          files.Path("")));
      EXPECT_EQ(reports, 1);  // the second run never read the calendar
    }
    EXPECT_EQ(server.Requests("DELETE").size(), 0u);
    EXPECT_EQ(server.Objects("Work").size(), 2u);
    // Each holder removed its lock file as it let go: nothing is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(files.Path(""))) << files.Path("");
  }
}

// -timeout bounds every request: a feed host or server that accepts the
// request and never answers costs the run the limit, then an ordinary
// request error (the feed's: the source-error event; the server's: the
// fatal line), and no event is lost.
TEST(SyncFakeTest, RequestThatNeverEndsFailsAfterTheTimeout) {
  struct Case {
    std::string name;
    std::string method, path;  // the request the server holds back
    int status;
    std::string standard_last;  // the last line on standard error, "URL" standing for the server's
  };
  const std::vector<Case> cases = {
      {"feed", "GET", "/feed.ics", 0,
       "source errors: Get \"URLfeed.ics\": request took longer than 2s"},
      {"query", "REPORT", kCal, 1,
       "querycalendar: Report \"URL" + kCal.substr(1) + "\": request took longer than 2s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    server.PutObject(kCal + "a", Object(TestEvent(1)));
    std::mutex mu;
    std::condition_variable released;
    bool release = false;
    server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method != c.method || r.path != c.path) return std::nullopt;
      std::unique_lock<std::mutex> lock(mu);
      released.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
      return FakeReply{200, {}, ""};
    });

    const auto start = std::chrono::steady_clock::now();
    FerrowResult r = Sync(server, "", {"-ics", server.url() + "feed.ics", "-remove=all", "-timeout", "2s"});
    const auto took = std::chrono::steady_clock::now() - start;
    {
      std::lock_guard<std::mutex> lock(mu);
      release = true;
      released.notify_all();
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(30));
    std::vector<std::string> standard = Standard(r);
    ASSERT_FALSE(standard.empty());
    EXPECT_EQ(standard.back(), Replace(c.standard_last, "URL", server.url()));
    EXPECT_THAT(server.Requests("DELETE"), IsEmpty());
    EXPECT_EQ(server.Objects("Work").at(kCal + "a"), Object(TestEvent(1)));
  }
}

}  // namespace
}  // namespace ferrow::testing
