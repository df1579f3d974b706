// Writing and deleting as requests in flight, over the fake transport and
// the fake clock: what a server's 429 and 503 answers lead to (retry times,
// outcome, nothing lost), and the order rules that hold at any number of
// jobs: a failed write's error event right after it, progress lines numbered
// as the groups' turns end and in that order, destination errors in list
// order.
#include "sync/write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http/fake_transport.h"
#include "platform/http/in_flight.h"
#include "sync/remove.h"
#include "tests/support/case_name.h"
#include "tests/sync/sync_test_util.h"

namespace ferrow::sync {
namespace {

using testing::CapturedLog;
using testing::Event;
using TimePoint = std::chrono::system_clock::time_point;

const TimePoint kStart = std::chrono::system_clock::from_time_t(1767323045);  // 2026-01-02 03:04:05 UTC
const std::string kServer = "https://dav.example/";
const std::string kCalendar = "/cal/work/";

http::Response Busy(int status, std::string retry_after = "") {
  http::Headers headers;
  if (!retry_after.empty()) headers.push_back({"Retry-After", std::move(retry_after)});
  return http::Answer(status, "", std::move(headers));
}

// New groups of one event each, UIDs e0, e1, ...
std::vector<GroupWrite> NewGroups(int n) {
  std::vector<GroupWrite> writes;
  for (int i = 0; i < n; ++i) {
    const std::string uid = "e" + std::to_string(i);
    GroupWrite w;
    w.group.uid = uid;
    w.group.events = {Event({"UID:" + uid, "DTSTAMP:20260101T000000Z", "DTSTART:20260105T100000Z",
                             "SUMMARY:Event " + uid})};
    writes.push_back(std::move(w));
  }
  return writes;
}

// A fake server behind requests in flight, on one fake clock.
struct Bench {
  explicit Bench(size_t jobs) {
    system.now = kStart;
    fake.clock = &system;
    in_flight = http::WithRequestsInFlight(fake, system, {.jobs = jobs, .timeout = std::chrono::minutes(5)});
  }
  caldav::Client Client() { return caldav::Client::Create(*in_flight, kServer).value(); }
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const http::Request& r : fake.requests) out.push_back(r.method + " " + r.url.substr(kServer.size() - 1));
    return out;
  }
  std::vector<int> SentAfter() const {
    std::vector<int> out;
    for (TimePoint at : fake.sent_at) out.push_back(static_cast<int>((at - kStart) / std::chrono::seconds(1)));
    return out;
  }

  FakeSystem system;
  http::FakeTransport fake;
  std::unique_ptr<http::Transport> in_flight;
};

struct PressureCase {
  std::string name;
  std::vector<http::Response> answers;  // to the first request, in turn, and any error event
  std::vector<int> sent_after;          // seconds from the start of each request
  std::vector<std::string> progress;    // after the first line
  size_t destination_errors;
};

class WriteUnderPressure : public ::testing::TestWithParam<PressureCase> {};

// One group meets the answers of the case, its error event the rest. Either
// is in the calendar afterwards, unless both writes fail.
TEST_P(WriteUnderPressure, RetriesThenWritesOrStandsInWithTheErrorEvent) {
  const PressureCase& c = GetParam();
  Bench bench(1);
  for (const http::Response& r : c.answers) bench.fake.Push(r);
  caldav::Client client = bench.Client();
  CapturedLog progress, standard;
  std::vector<Error> errors;
  std::vector<ObjectRemoval> stale;
  WriteEvents(WriteTarget{client, kCalendar, "run", {}, 1}, NewGroups(1), {}, bench.system, errors, stale, progress,
              standard);

  EXPECT_EQ(bench.SentAfter(), c.sent_after);
  std::vector<std::string> expected = {"…writing events: 1 to write to \"/cal/work/\""};
  expected.insert(expected.end(), c.progress.begin(), c.progress.end());
  EXPECT_EQ(progress.Messages(), expected);
  EXPECT_EQ(errors.size(), c.destination_errors);
  EXPECT_EQ(bench.fake.pending(), 0u);
}

const std::string kWritten = "…wrote event: 1 at \"/cal/work/run-0.ics\"";
const std::string kStoodIn = "…wrote error event: 1 at \"/cal/work/run-0-error.ics\"";

const PressureCase kPressureCases[] = {
    {"TooManyThenWritten", {Busy(429), http::Answer(201)}, {0, 1}, {kWritten}, 0},
    {"UnavailableWithSecondsThenWritten", {Busy(503, "30"), Busy(503, "30"), http::Answer(204)}, {0, 30, 60},
     {kWritten}, 0},
    {"TooManyWithDateThenWritten", {Busy(429, "Fri, 02 Jan 2026 03:05:05 GMT"), http::Answer(201)}, {0, 60},
     {kWritten}, 0},
    {"UnavailableWithOldDateThenWritten", {Busy(503, "Friday, 02-Jan-26 03:04:15 GMT"), http::Answer(201)},
     {0, 10}, {kWritten}, 0},
    // After three retries the 429 is a failed write: the error event stands in.
    {"StillTooManyAfterThreeRetries", {Busy(429), Busy(429), Busy(429), Busy(429), http::Answer(201)},
     {0, 1, 3, 7, 7}, {kStoodIn}, 0},
    {"UnavailablePastTheTimeLimit", {Busy(503, "3600"), http::Answer(201)}, {0, 0}, {kStoodIn}, 0},
    // The error event meets back-pressure of its own and is retried too.
    {"ErrorEventRetriedAsWell", {http::Answer(403), Busy(503, "2"), http::Answer(201)}, {0, 0, 2}, {kStoodIn}, 0},
    {"BothWritesTurnedAway",
     {Busy(503, "1"), Busy(503, "1"), Busy(503, "1"), Busy(503, "1"), Busy(429, "99999")}, {0, 1, 2, 3, 3}, {}, 2},
};

INSTANTIATE_TEST_SUITE_P(Answers, WriteUnderPressure, ::testing::ValuesIn(kPressureCases),
                         ferrow::CaseNames([](const PressureCase& c) { return c.name; }));

TEST(WriteInFlight, LinesNumberedAsTurnsEndAndErrorsInGroupOrder) {
  Bench bench(4);
  bench.fake.hold = true;  // answers come back last-started first
  // Groups 1 and 2 are refused, and so are their error events.
  const std::string cal = kServer + "cal/work/";
  for (const char* name : {"run-0.ics", "run-3.ics", "run-4.ics"}) bench.fake.On("PUT", cal + name, http::Answer(201));
  for (const char* name : {"run-1.ics", "run-2.ics"}) bench.fake.On("PUT", cal + name, http::Answer(403));
  bench.fake.On("PUT", cal + "run-1-error.ics", http::Answer(507));
  bench.fake.On("PUT", cal + "run-2-error.ics", http::Answer(500));
  caldav::Client client = bench.Client();
  CapturedLog progress, standard;
  std::vector<Error> errors;
  std::vector<ObjectRemoval> stale;
  WriteEvents(WriteTarget{client, kCalendar, "run", {}, 4}, NewGroups(5), {}, bench.system, errors, stale, progress,
              standard);

  // Four at once, answered 3, 2, 1, 0: each error event follows its failed
  // write at once, ahead of group 4. Group 2's error event met its 500
  // beside others and is sent once more alone.
  EXPECT_EQ(bench.Sent(), (std::vector<std::string>{
                              "PUT /cal/work/run-0.ics", "PUT /cal/work/run-1.ics", "PUT /cal/work/run-2.ics",
                              "PUT /cal/work/run-3.ics", "PUT /cal/work/run-2-error.ics", "PUT /cal/work/run-4.ics",
                              "PUT /cal/work/run-1-error.ics", "PUT /cal/work/run-2-error.ics"}));
  EXPECT_EQ(bench.fake.most_in_flight, 4u);
  EXPECT_EQ(progress.Messages(), (std::vector<std::string>{"…writing events: 5 to write to \"/cal/work/\"",
                                                           "…wrote event: 1 at \"/cal/work/run-3.ics\"",
                                                           "…wrote event: 2 at \"/cal/work/run-0.ics\"",
                                                           "…wrote event: 4 at \"/cal/work/run-4.ics\""}));
  // Group 1's errors come first, though group 2's were met first.
  std::vector<std::string> texts;
  for (const Error& e : errors) texts.push_back(e.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"403 Forbidden", "507 Insufficient Storage", "403 Forbidden",
                                             "500 Internal Server Error"}));
  EXPECT_EQ(standard.Messages(), (std::vector<std::string>{"putcalendarobject: 403 Forbidden",
                                                           "putcalendarobject-retry: 507 Insufficient Storage",
                                                           "putcalendarobject: 403 Forbidden",
                                                           "putcalendarobject-retry: 500 Internal Server Error"}));
}

// A new group of instances without their master, UID a, one instance a day
// from 2026-01-05.
GroupWrite Masterless(int instances) {
  GroupWrite w;
  w.group.uid = "a";
  for (int d = 0; d < instances; ++d) {
    const std::string day = "2026010" + std::to_string(5 + d);
    w.group.events.push_back(Event({"UID:a", "DTSTAMP:20260101T000000Z", "RECURRENCE-ID:" + day + "T100000Z",
                                    "DTSTART:" + day + "T110000Z", "SUMMARY:Moved"}));
  }
  return w;
}

// One job: a refused group of instances without their master is written
// instance by instance, the instances in their order and all of them before
// the next group, and its lines are in that order too.
struct MasterlessCase {
  std::string name;
  int instances;
  std::string standard;  // the line that tells of the split
};

class WriteMasterlessOneJob : public ::testing::TestWithParam<MasterlessCase> {};

TEST_P(WriteMasterlessOneJob, InstancesGoInTheirOrderBeforeTheNextGroup) {
  const MasterlessCase& c = GetParam();
  Bench bench(1);
  bench.fake.hold = true;
  bench.fake.On("PUT", kServer + "cal/work/run-0.ics", http::Answer(400));
  for (int i = 0; i < c.instances + 1; ++i) bench.fake.Push(http::Answer(201));
  std::vector<GroupWrite> writes = NewGroups(2);
  writes[0] = Masterless(c.instances);
  caldav::Client client = bench.Client();
  CapturedLog progress, standard;
  std::vector<Error> errors;
  std::vector<ObjectRemoval> stale;
  WriteEvents(WriteTarget{client, kCalendar, "run", {}, 1}, writes, {}, bench.system, errors, stale, progress,
              standard);

  std::vector<std::string> sent = {"PUT /cal/work/run-0.ics"};
  std::vector<std::string> lines = {"…writing events: 2 to write to \"/cal/work/\""};
  for (int j = 1; j <= c.instances; ++j) {
    sent.push_back("PUT /cal/work/run-0-" + std::to_string(j) + ".ics");
    lines.push_back("…wrote event: 1 at \"/cal/work/run-0-" + std::to_string(j) + ".ics\"");
  }
  sent.push_back("PUT /cal/work/run-1.ics");
  lines.push_back("…wrote event: 2 at \"/cal/work/run-1.ics\"");
  EXPECT_EQ(bench.Sent(), sent);
  EXPECT_EQ(progress.Messages(), lines);
  EXPECT_EQ(standard.Messages(), std::vector<std::string>{c.standard});
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(bench.fake.most_in_flight, 1u);
}

const MasterlessCase kMasterlessCases[] = {
    {"OneInstance", 1, "instances of \"a\" without their master: written as 1 event of their own"},
    {"FourInstances", 4, "instances of \"a\" without their master: written as 4 events of their own"},
};

INSTANTIATE_TEST_SUITE_P(Splits, WriteMasterlessOneJob, ::testing::ValuesIn(kMasterlessCases),
                         ferrow::CaseNames([](const MasterlessCase& c) { return c.name; }));

// A group whose error event is written after a later group's write prints
// its line after that one's, with the number after it.
TEST(WriteInFlight, LinesComeInTheOrderOfTheirNumbers) {
  Bench bench(2);
  bench.fake.hold = true;  // answers come back last-started first
  const std::string cal = kServer + "cal/work/";
  for (const char* name : {"run-0.ics", "run-2.ics", "run-1-error.ics"}) {
    bench.fake.On("PUT", cal + name, http::Answer(201));
  }
  bench.fake.On("PUT", cal + "run-1.ics", http::Answer(403));
  caldav::Client client = bench.Client();
  CapturedLog progress, standard;
  std::vector<Error> errors;
  std::vector<ObjectRemoval> stale;
  WriteEvents(WriteTarget{client, kCalendar, "run", {}, 2}, NewGroups(3), {}, bench.system, errors, stale, progress,
              standard);

  // Group 1 is refused first; group 0 and then group 2 are written before
  // group 1's error event is.
  EXPECT_EQ(bench.Sent(), (std::vector<std::string>{"PUT /cal/work/run-0.ics", "PUT /cal/work/run-1.ics",
                                                    "PUT /cal/work/run-1-error.ics", "PUT /cal/work/run-2.ics"}));
  EXPECT_EQ(progress.Messages(), (std::vector<std::string>{"…writing events: 3 to write to \"/cal/work/\"",
                                                           "…wrote event: 1 at \"/cal/work/run-0.ics\"",
                                                           "…wrote event: 2 at \"/cal/work/run-2.ics\"",
                                                           "…wrote error event: 3 at \"/cal/work/run-1-error.ics\""}));
  EXPECT_TRUE(errors.empty());
}

TEST(RemoveInFlight, RetriesBackPressureAndKeepsFailuresInListOrder) {
  Bench bench(4);
  bench.fake.hold = true;
  // Answered last-started first: c.ics, b.ics, a.ics; b.ics is asked to wait.
  bench.fake.On("DELETE", kServer + "cal/work/a.ics", http::Answer(404));
  bench.fake.On("DELETE", kServer + "cal/work/c.ics", http::Answer(410));
  bench.fake.Push(Busy(429, "3"));
  bench.fake.Push(http::Answer(204));
  caldav::Client client = bench.Client();
  CapturedLog progress, standard;
  std::vector<Error> errors;
  RemoveEvents(client, kCalendar, {{"/cal/work/a.ics", nullptr}, {"/cal/work/b.ics", nullptr},
                                   {"/cal/work/c.ics", nullptr}},
               errors, progress, standard);

  EXPECT_EQ(bench.Sent(), (std::vector<std::string>{"DELETE /cal/work/a.ics", "DELETE /cal/work/b.ics",
                                                    "DELETE /cal/work/c.ics", "DELETE /cal/work/b.ics"}));
  EXPECT_EQ(bench.SentAfter(), (std::vector<int>{0, 0, 0, 3}));
  EXPECT_EQ(progress.Messages(), (std::vector<std::string>{"…removing events: 3 to remove from \"/cal/work/\"",
                                                           "…removing: 1 of 3 at \"/cal/work/c.ics\"",
                                                           "…removing: 2 of 3 at \"/cal/work/a.ics\"",
                                                           "…removing: 3 of 3 at \"/cal/work/b.ics\""}));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].text(), "404 Not Found");
  EXPECT_EQ(errors[1].text(), "410 Gone");
}

}  // namespace
}  // namespace ferrow::sync
