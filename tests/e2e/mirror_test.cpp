// One calendar object per UID, against real servers (Radicale and Xandikos,
// one of each per process, the server's name the test's parameter): a
// recurring event and its overrides travel as one object, a change is put
// over the object it replaces with If-Match, new objects are created with
// If-None-Match at "<run>-<index>.ics", and deletions come after every
// write. Every run goes through a counting loopback proxy (the scripted fake
// server forwarding each request), so the tests see each request in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ferrow_process.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/dav_server.h"
#include "tests/e2e/support/fake_caldav.h"
#include "tests/e2e/support/forward.h"

namespace ferrow::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// The request to a server as the proxy recorded it, in short: "PUT /path".
std::string Short(const FakeRequest& r) { return r.method + " " + r.path; }

// A loopback proxy in front of a server: the scripted fake server, every
// request of which is sent on to the server and its answer returned.
std::unique_ptr<FakeCaldav> CountingProxy(int upstream_port) {
  auto proxy = std::make_unique<FakeCaldav>(std::vector<std::string>{});
  proxy->SetScript([upstream_port](const FakeRequest& r) -> std::optional<FakeReply> {
    return Forward(upstream_port, r);
  });
  return proxy;
}

// A recurring event: weekly from Monday 3 March 2025, 10:00 in Berlin, with
// overrides of the given instances (day of March, SUMMARY), each with the
// LAST-MODIFIED given.
std::string Recurring(const std::vector<std::pair<int, std::string>>& overrides,
                      const std::string& modified = "20250101T090000Z") {
  auto day = [](int d) { return std::string("202503") + (d < 10 ? "0" : "") + std::to_string(d); };
  std::string out =
      "BEGIN:VEVENT\r\nUID:weekly@feed.test\r\nDTSTAMP:20250101T090000Z\r\nLAST-MODIFIED:20250101T090000Z\r\n"
      "DTSTART;TZID=Europe/Berlin:20250303T100000\r\nDTEND;TZID=Europe/Berlin:20250303T110000\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=8\r\nSUMMARY:Weekly\r\nEND:VEVENT\r\n";
  for (const auto& [d, summary] : overrides) {
    out += "BEGIN:VEVENT\r\nUID:weekly@feed.test\r\nDTSTAMP:20250101T090000Z\r\nLAST-MODIFIED:" + modified +
           "\r\nRECURRENCE-ID;TZID=Europe/Berlin:" + day(d) + "T100000\r\nDTSTART;TZID=Europe/Berlin:" + day(d) +
           "T140000\r\nDTEND;TZID=Europe/Berlin:" + day(d) + "T150000\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
  }
  return out;
}

class MirrorTest : public ::testing::TestWithParam<std::string> {
 protected:
  struct Slot {
    std::unique_ptr<DavServer> server;
    std::string skip, error;
  };

  void SetUp() override {
    Slot& slot = servers_[GetParam()];
    if (!slot.server && slot.skip.empty() && slot.error.empty()) {
      slot.server = DavServer::Start(GetParam(), &slot.skip, &slot.error);
      if (!slot.server && slot.skip.empty() && slot.error.empty()) slot.error = "did not start";
    }
    if (!slot.skip.empty()) GTEST_SKIP() << slot.skip;
    ASSERT_TRUE(slot.server) << slot.error;
    server_ = slot.server.get();
    proxy_ = CountingProxy(server_->port());
    ASSERT_TRUE(proxy_->ok());
    netrc_ = files_.Write("netrc", "machine 127.0.0.1:" + std::to_string(proxy_->port()) + " login " +
                                       server_->user() + " password " + server_->password() + "\n");
    std::filesystem::permissions(netrc_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  static void TearDownTestSuite() { servers_.clear(); }

  // One run through the proxy that mirrors feed into the calendar named cal;
  // the proxy's counts start afresh.
  FerrowResult Sync(const std::string& cal, const std::string& feed, std::vector<std::string> extra = {}) {
    proxy_->ResetCounts();
    std::string path = server_->url();
    path = path.substr(path.find('/', 7));
    std::vector<std::string> args = {"-ics",  files_.Write("feed.ics", feed),
                                     "-caldav", "http://127.0.0.1:" + std::to_string(proxy_->port()) + path,
                                     "-netrc", netrc_,
                                     "-cal",   cal};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunFerrow(args);
  }

  // The requests of the last run after its calendar-query, in short.
  std::vector<std::string> AfterQuery() const {
    std::vector<std::string> out;
    bool queried = false;
    for (const FakeRequest& r : proxy_->Requests()) {
      // The run record: the calendar's token read and the record written.
      const bool record = (r.method == "PROPFIND" || r.method == "PROPPATCH") && r.path.ends_with("/");
      if (queried && !record) out.push_back(Short(r));
      queried |= r.method == "REPORT" && r.body.find("calendar-query") != std::string::npos;
    }
    return out;
  }

  // Object path -> the UIDs of its events, one per VEVENT.
  std::map<std::string, std::vector<std::string>> UidsByObject(const std::string& cal) const {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [path, text] : server_->Objects(cal)) out[path] = Values(OwnVevents(text), "UID");
    return out;
  }

  // The lines of every VEVENT of a text, without those of nested components.
  static std::string OwnVevents(const std::string& text) {
    std::string out;
    int depth = 0;
    for (const std::string& line : ContentLines(text)) {
      if (line.starts_with("BEGIN:")) ++depth;
      if (depth == 2 && line != "BEGIN:VEVENT" && line != "END:VEVENT") out += line + "\r\n";
      if (line.starts_with("END:")) --depth;
    }
    return out;
  }

  static inline std::map<std::string, Slot> servers_;
  DavServer* server_ = nullptr;
  std::unique_ptr<FakeCaldav> proxy_;
  TempFiles files_;
  std::string netrc_;
};

TEST_P(MirrorTest, RecurringEventWithOverridesIsOneObjectReplacedInPlace) {
  const std::string cal = server_->CalendarPath("Work");
  server_->Reader().Clear(cal);
  const std::string first_feed = Feed({Recurring({{10, "Moved to the afternoon"}, {17, "Also later"}}), TestEvent(1)});

  FerrowResult first = Sync("Work", first_feed);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string id = WrittenRunId(first, cal);
  ASSERT_FALSE(id.empty()) << first.out;
  // Two objects, each new, at "<run>-<index>.ics", created only if absent;
  // written side by side, so in either order.
  std::vector<FakeRequest> puts = proxy_->Requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  const std::string weekly = NewObjectPath(cal, id, 0);
  EXPECT_THAT((std::vector<std::string>{puts[0].path, puts[1].path}),
              UnorderedElementsAre(weekly, NewObjectPath(cal, id, 1)));
  for (const FakeRequest& put : puts) {
    EXPECT_EQ(put.Header("If-None-Match"), "*");
    EXPECT_EQ(put.Header("If-Match"), "");
  }
  std::map<std::string, std::vector<std::string>> stored = UidsByObject(cal);
  EXPECT_THAT(stored[weekly], ElementsAre("weekly@feed.test", "weekly@feed.test", "weekly@feed.test"));
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_THAT(Values(server_->Reader().Get(weekly), "SUMMARY"),
              ElementsAre("Weekly", "Moved to the afternoon", "Also later"));

  // Unchanged, compared in full (past the run record): nothing after the
  // calendar-query.
  FerrowResult again = Sync("Work", first_feed, {"-full"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(Progress(again), Contains("…triaged events: 0 to add, 0 to remove, 2 unchanged"));
  EXPECT_THAT(AfterQuery(), IsEmpty());

  // One override moved (the instance of the 10th now at another time), one
  // gone (the 17th), one new (the 24th): one PUT over the object, with the
  // entity tag it was listed with.
  std::map<std::string, std::string> before = server_->Members(cal);
  std::string moved = Recurring({{10, "Moved to the evening"}, {24, "New exception"}}, "20250201T090000Z");
  moved = Replace(moved, "20250310T140000", "20250310T190000");
  FerrowResult changed = Sync("Work", Feed({moved, TestEvent(1)}));
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_THAT(Progress(changed), Contains("…triaged events: 1 to add, 0 to remove, 1 unchanged"));
  EXPECT_THAT(AfterQuery(), ElementsAre("PUT " + weekly));
  puts = proxy_->Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("If-Match"), before[weekly]);
  std::map<std::string, std::string> after = server_->Members(cal);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_NE(after[weekly], before[weekly]);
  std::string text = server_->Reader().Get(weekly);
  EXPECT_THAT(Values(text, "SUMMARY"), ElementsAre("Weekly", "Moved to the evening", "New exception"));
  EXPECT_EQ(Values(text, "RECURRENCE-ID").size(), 2u);

  // And that is where it stays.
  FerrowResult settled = Sync("Work", Feed({moved, TestEvent(1)}));
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_THAT(AfterQuery(), IsEmpty());
}

TEST_P(MirrorTest, SecondMasterOfAUidWithAnotherTitleIsKeptTheSameWayEveryRun) {
  // Two masters of one UID on one start with other titles are two events;
  // a copy of the first updated in SEQUENCE only is left out.
  const std::string cal = server_->CalendarPath("Work");
  server_->Reader().Clear(cal);
  const std::string first = Replace(TestEvent(2), "SUMMARY:Event 2", "SUMMARY:First of two");
  const std::string feed = Feed({first, TestEvent(3), Replace(TestEvent(2), "SUMMARY:Event 2", "SUMMARY:Second of two"),
                                 Replace(first, "DTSTAMP:", "SEQUENCE:2\r\nDTSTAMP:")});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    // The second compared in full, past the run record.
    FerrowResult r = Sync("Work", feed, run == 0 ? std::vector<std::string>{} : std::vector<std::string>{"-full"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(Standard(r), ElementsAre("duplicate event \"" + EventUid(2) +
                                             "\" with another start or title: written as \"" + EventUid(2) +
                                             "-20250303T120000Z\"",
                                         "duplicate event \"" + EventUid(2) + "\": keeping the first"));
    EXPECT_EQ(proxy_->Requests("PUT").size(), run == 0 ? 3u : 0u);
  }
  std::map<std::string, std::string> stored = server_->Objects(cal);
  ASSERT_EQ(stored.size(), 3u);
  std::multiset<std::string> summaries;
  for (const auto& [path, text] : stored) summaries.insert(Value(text, "SUMMARY"));
  EXPECT_THAT(summaries, ElementsAre("Event 3", "First of two", "Second of two"));
}

TEST_P(MirrorTest, OnePercentChangedIsOnePutPerChangedUidWithIfMatchAndNothingElse) {
  const std::string cal = server_->CalendarPath("Work");
  server_->Reader().Clear(cal);
  std::vector<std::string> events = TestEvents(100);
  FerrowResult first = Sync("Work", Feed(events));
  ASSERT_EQ(first.status, 0) << first.err;
  std::map<std::string, std::string> path_of;  // UID -> path
  for (const auto& [path, uids] : UidsByObject(cal)) {
    ASSERT_EQ(uids.size(), 1u) << path;
    path_of[uids[0]] = path;
  }
  ASSERT_EQ(path_of.size(), 100u);

  // Unchanged: not one request after the calendar-query.
  FerrowResult unchanged = Sync("Work", Feed(events));
  EXPECT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_THAT(AfterQuery(), IsEmpty());

  // Event 50 changes.
  std::map<std::string, std::string> before = server_->Members(cal);
  events[49] = Replace(events[49], "SUMMARY:", "SUMMARY:Changed ");
  FerrowResult changed = Sync("Work", Feed(events));
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_THAT(Progress(changed), Contains("…triaged events: 1 to add, 0 to remove, 99 unchanged"));
  EXPECT_THAT(AfterQuery(), ElementsAre("PUT " + path_of[EventUid(50)]));
  for (const FakeRequest& put : proxy_->Requests("PUT")) {
    EXPECT_EQ(put.Header("If-Match"), before[put.path]) << put.path;
    EXPECT_EQ(put.Header("If-None-Match"), "") << put.path;
  }
  std::map<std::string, std::string> after = server_->Members(cal);
  ASSERT_EQ(after.size(), 100u);
  size_t differing = 0;
  for (const auto& [path, tag] : after) differing += before.at(path) != tag;
  EXPECT_EQ(differing, 1u);
}

TEST_P(MirrorTest, RemovalUnderPolicyUnknownComesAfterEveryWrite) {
  const std::string cal = server_->CalendarPath("Home");
  server_->Reader().Clear(cal);
  std::vector<std::string> events = TestEvents(10);
  FerrowResult first = Sync("Home", Feed(events));
  ASSERT_EQ(first.status, 0) << first.err;
  std::map<std::string, std::string> path_of;  // UID -> path
  for (const auto& [path, uids] : UidsByObject(cal)) path_of[uids.at(0)] = path;

  // Events 2 and 5 change, 3 and 8 go, 11 comes.
  std::vector<std::string> next;
  for (int k = 1; k <= 11; ++k) {
    if (k == 3 || k == 8) continue;
    std::string e = TestEvent(k);
    if (k == 2 || k == 5) e = Replace(e, "SUMMARY:", "SUMMARY:Changed ");
    next.push_back(e);
  }
  FerrowResult r = Sync("Home", Feed(next), {"-remove", "unknown"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string id;  // this run's, from its one new object
  for (const FakeRequest& put : proxy_->Requests("PUT")) {
    if (put.Header("If-None-Match") == "*") id = RunIdOfPath(put.path, cal);
  }
  // The writes (several in flight, so in any order), then the deletions, in
  // the order the server listed the stale objects (which Radicale does not
  // keep from run to run).
  std::vector<std::string> requests = AfterQuery();
  ASSERT_EQ(requests.size(), 5u) << ::testing::PrintToString(requests);
  EXPECT_THAT(std::vector<std::string>(requests.begin(), requests.begin() + 3),
              UnorderedElementsAre("PUT " + path_of[EventUid(2)], "PUT " + path_of[EventUid(5)],
                          "PUT " + NewObjectPath(cal, id, 2)));
  EXPECT_THAT(std::vector<std::string>(requests.begin() + 3, requests.end()),
              UnorderedElementsAre("DELETE " + path_of[EventUid(3)], "DELETE " + path_of[EventUid(8)]));
  std::set<std::string> uids;
  for (const auto& [path, object_uids] : UidsByObject(cal)) uids.insert(object_uids.begin(), object_uids.end());
  std::set<std::string> want;
  for (int k = 1; k <= 11; ++k) {
    if (k != 3 && k != 8) want.insert(EventUid(k));
  }
  EXPECT_EQ(uids, want);
  EXPECT_THAT(Progress(r), AllOf(Contains(StartsWith("…wrote event: 3 at ")),
                                 Contains(EndsWith("at \"" + path_of[EventUid(8)] + "\""))));
}

// The UIDs of every event a calendar of the fake server holds.
std::set<std::string> StoredUids(const FakeCaldav& server) {
  std::set<std::string> uids;
  for (const auto& [path, text] : server.Objects("Work")) {
    for (const std::string& uid : Values(text, "UID")) uids.insert(uid);
  }
  return uids;
}

// A run over 1,000 events of which 30 % change (200 changed, 50 gone, 50
// new) is killed with SIGKILL at the n-th request of a kind, for a few n
// from the first write to the last deletion. After each kill every event the
// old and the new feed share is in the calendar (in its old or new version),
// every event of the old feed too while no deletion has been sent, and the
// next run brings the calendar to the new feed. The runs send one request at
// a time, or eight.
class KillTest : public ::testing::TestWithParam<int> {};

TEST_P(KillTest, EveryEventStaysThroughASigkillAndTheNextRunConverges) {
  std::vector<std::string> old_events = TestEvents(1000), new_events;
  std::set<std::string> old_uids, new_uids;
  for (int k = 1; k <= 1050; ++k) {
    if (k <= 1000) old_uids.insert(EventUid(k));
    if (k <= 1000 && k % 20 == 3) continue;  // gone
    std::string e = TestEvent(k);
    if (k <= 1000 && (k % 10 == 1 || k % 10 == 2)) {
      e = Replace(e, "SUMMARY:", "SUMMARY:Changed ");
    }
    new_events.push_back(e);
    new_uids.insert(EventUid(k));
  }
  std::set<std::string> shared;
  for (const std::string& uid : old_uids) {
    if (new_uids.contains(uid)) shared.insert(uid);
  }
  TempFiles files;
  const std::string old_feed = files.Write("old.ics", Feed(old_events));
  const std::string new_feed = files.Write("new.ics", Feed(new_events));

  // The calendar as the old feed left it, stored anew before each kill.
  std::map<std::string, std::string> mirrored;
  {
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    FerrowResult r = RunFerrow({"-ics", old_feed, "-caldav", server.url(), "-cal", "Work"});
    ASSERT_EQ(r.status, 0) << r.err;
    mirrored = server.Objects("Work");
    ASSERT_EQ(mirrored.size(), 1000u);
  }

  struct Point {
    std::string method;
    int n;
  };
  // 250 writes (200 in place, 50 new), then 50 deletions.
  for (const Point& point : {Point{"REPORT", 1}, Point{"PUT", 1}, Point{"PUT", 120}, Point{"PUT", 250},
                             Point{"DELETE", 1}, Point{"DELETE", 30}}) {
    SCOPED_TRACE(point.method + " " + std::to_string(point.n));
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    for (const auto& [path, text] : mirrored) server.PutObject(path, text);
    std::atomic<pid_t> child{0};
    std::atomic<int> seen{0};
    std::atomic<bool> deleting{false};
    server.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "DELETE") deleting = true;
      if (r.method == point.method && ++seen == point.n && child > 0) {
        kill(child, SIGKILL);
        return FakeReply{503, {}, ""};  // the run is gone; its request does not count
      }
      return std::nullopt;
    });
    std::vector<std::string> args = {"-ics",    new_feed, "-caldav", server.url(), "-cal", "Work", "-remove",
                                     "unknown", "-jobs",  std::to_string(GetParam())};
    FerrowRun run;
    run.started = [&child](pid_t pid) { child = pid; };
    FerrowResult killed = RunFerrow(args, run);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;

    std::set<std::string> stored = StoredUids(server);
    for (const std::string& uid : deleting ? shared : old_uids) {
      EXPECT_TRUE(stored.contains(uid)) << uid << " is missing";
    }

    server.SetScript(nullptr);
    FerrowResult next = RunFerrow(args);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(StoredUids(server), new_uids);
    EXPECT_EQ(server.Objects("Work").size(), new_uids.size());
    FerrowResult settled = RunFerrow(args);
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_THAT(Progress(settled), Contains("…triaged events: 0 to add, 0 to remove, 1000 unchanged"));
  }
}

const int kKillTestJobs[] = {1, 8};

INSTANTIATE_TEST_SUITE_P(Jobs, KillTest, ::testing::ValuesIn(kKillTestJobs),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

// A server that asks for Digest alone, as Baïkal ships: the first request
// goes out Basic as against any server, the challenge is answered once (a
// request without a login draws the nonce), and from then on every request
// carries Digest, its nonce count going up, and none carries Basic.
class DigestLoginTest : public MirrorTest {};

TEST_P(DigestLoginTest, NoBasicAfterTheChallengeAndNoRoundTripPerRequest) {
  const std::string feed = Feed(TestEvents(2));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    FerrowResult r = Sync("Work", feed, {"-jobs", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<FakeRequest> requests = proxy_->Requests();
    ASSERT_GE(requests.size(), 6u);  // principal, home, calendars, query, and the writes
    EXPECT_THAT(requests[0].Header("Authorization"), StartsWith("Basic "));
    EXPECT_EQ(requests[1].Header("Authorization"), "") << "the request that draws the nonce";
    EXPECT_EQ(Short(requests[1]), Short(requests[0]));
    std::string last_nc;
    for (size_t i = 2; i < requests.size(); ++i) {
      const std::string authorization = requests[i].Header("Authorization");
      EXPECT_THAT(authorization, StartsWith("Digest ")) << Short(requests[i]);
      const size_t at = authorization.find("nc=");
      ASSERT_NE(at, std::string::npos) << authorization;
      const std::string nc = authorization.substr(at + 3, 8);
      EXPECT_GT(nc, last_nc) << Short(requests[i]);
      last_nc = nc;
    }
    // One request per step after the challenge: the principal's PROPFIND is
    // the only one sent three times.
    EXPECT_EQ(Short(requests[2]), Short(requests[0]));
    EXPECT_NE(Short(requests[3]), Short(requests[0]));
  }
  EXPECT_EQ(server_->Objects(server_->CalendarPath("Work")).size(), 2u);
}

// Writes in flight: the handle that answered the lookup's challenge carries
// on, and each further request in flight draws a nonce of its own once (a
// request without a login); none carries Basic, and each nonce's count goes
// up.
TEST_P(DigestLoginTest, WritesInFlightDrawANonceOncePerRequestInFlight) {
  FerrowResult r = Sync("Home", Feed(TestEvents(12)), {"-jobs", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<FakeRequest> requests = proxy_->Requests();
  ASSERT_GE(requests.size(), 16u);  // the lookup, the query and 12 writes
  EXPECT_THAT(requests[0].Header("Authorization"), StartsWith("Basic "));
  size_t draws = 0;
  std::map<std::string, std::string> last_nc;  // by nonce
  for (size_t i = 1; i < requests.size(); ++i) {
    const std::string authorization = requests[i].Header("Authorization");
    if (authorization.empty()) {
      ++draws;
      continue;
    }
    ASSERT_THAT(authorization, StartsWith("Digest ")) << Short(requests[i]);
    const size_t nonce_at = authorization.find("nonce=\"");
    const size_t nc_at = authorization.find("nc=");
    ASSERT_NE(nonce_at, std::string::npos) << authorization;
    ASSERT_NE(nc_at, std::string::npos) << authorization;
    const std::string nonce = authorization.substr(nonce_at + 7, authorization.find('"', nonce_at + 7) - nonce_at - 7);
    const std::string nc = authorization.substr(nc_at + 3, 8);
    EXPECT_GT(nc, last_nc[nonce]) << Short(requests[i]);
    last_nc[nonce] = nc;
  }
  // The lookup's, and at most one per further request in flight.
  EXPECT_GE(draws, 1u);
  EXPECT_LE(draws, 4u);
  EXPECT_EQ(server_->Objects(server_->CalendarPath("Home")).size(), 12u);
}

const DigestLoginTest::ParamType kServersDigestLoginTestRows[] = {"sabredav_digest"};

INSTANTIATE_TEST_SUITE_P(Servers, DigestLoginTest, ::testing::ValuesIn(kServersDigestLoginTestRows),
                         [](const auto& info) { return info.param; });

const MirrorTest::ParamType kServersMirrorTestRows[] = {
    "radicale", "xandikos"};

INSTANTIATE_TEST_SUITE_P(Servers, MirrorTest, ::testing::ValuesIn(kServersMirrorTestRows),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ferrow::testing
