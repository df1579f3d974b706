// Requests in flight over the fake transport and the fake clock: the limit of
// requests at once, follow-ups first, and the back-pressure of 429 and 503
// answers (retry times read from the fake clock, never waited for).
#include "platform/http/in_flight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/http/fake_transport.h"
#include "platform/system/fake_system.h"
#include "tests/support/case_name.h"

namespace ferrow::http {
namespace {

using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// 2026-01-02 03:04:05 UTC.
const TimePoint kStart = std::chrono::system_clock::from_time_t(1767323045);

Request Put(std::string name) {
  Request r;
  r.method = "PUT";
  r.url = "https://h/cal/" + std::move(name);
  return r;
}

Response Busy(int status, std::string retry_after = "") {
  Headers headers;
  if (!retry_after.empty()) headers.push_back({"Retry-After", std::move(retry_after)});
  return Answer(status, "", std::move(headers));
}

struct BackPressureCase {
  std::string name;
  std::vector<Response> answers;  // the server's answers to one request, in turn
  std::vector<int> sent_after;    // seconds from the start at which each was sent
  int final_status;               // what the caller is handed
};

class BackPressure : public ::testing::TestWithParam<BackPressureCase> {};

TEST_P(BackPressure, RetriesAtTheTimesTheServerAsksFor) {
  const BackPressureCase& c = GetParam();
  FakeSystem system;
  system.now = kStart;
  FakeTransport fake;
  fake.clock = &system;
  for (const Response& r : c.answers) fake.Push(r);
  auto in_flight = WithRequestsInFlight(fake, system, {.jobs = 4, .timeout = std::chrono::minutes(5)});

  std::vector<int> statuses;
  in_flight->Start(Put("a.ics"), [&](Result<Response> answer) {
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    statuses.push_back(answer.value().status);
  });
  FinishAll(*in_flight);

  std::vector<int> sent_after;
  for (TimePoint at : fake.sent_at) sent_after.push_back(static_cast<int>((at - kStart) / seconds(1)));
  EXPECT_EQ(sent_after, c.sent_after);
  EXPECT_EQ(statuses, std::vector<int>{c.final_status});
  EXPECT_EQ(fake.pending(), 0u);
}

const BackPressureCase kBackPressureCases[] = {
        {"TooManyWithoutRetryAfterWaitsOneSecond", {Busy(429), Answer(201)}, {0, 1}, 201},
        {"UnavailableWithoutRetryAfterDoubles", {Busy(503), Busy(503), Busy(503), Answer(204)}, {0, 1, 3, 7}, 204},
        {"TooManyWithSeconds", {Busy(429, "5"), Answer(201)}, {0, 5}, 201},
        {"UnavailableWithSeconds", {Busy(503, "12"), Busy(503, "0"), Answer(201)}, {0, 12, 12}, 201},
        {"TooManyWithDate", {Busy(429, "Fri, 02 Jan 2026 03:04:12 GMT"), Answer(201)}, {0, 7}, 201},
        {"UnavailableWithObsoleteDateForms",
         {Busy(503, "Friday, 02-Jan-26 03:04:09 GMT"), Busy(503, "Fri Jan  2 03:04:19 2026"), Answer(201)},
         {0, 4, 14},
         201},
        {"DateInThePastRetriesAtOnce", {Busy(429, "Thu, 01 Jan 2026 00:00:00 GMT"), Answer(201)}, {0, 0}, 201},
        {"UnreadableRetryAfterWaitsAsWithout", {Busy(503, "soon"), Answer(201)}, {0, 1}, 201},
        {"ThreeRetriesAtMost", {Busy(429), Busy(429), Busy(429), Busy(429)}, {0, 1, 3, 7}, 429},
        {"NoRetryPastTheTimeLimit", {Busy(429, "301")}, {0}, 429},
        {"RetryRightUpToTheTimeLimit", {Busy(503, "200"), Busy(503, "100"), Busy(503, "1")}, {0, 200, 300}, 503},
        {"OtherRefusalsAreNotRetried", {Busy(500, "1")}, {0}, 500},
        {"QuotaRefusalIsRetried",
         {Answer(403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}],"code":403}})"), Answer(201)},
         {0, 1},
         201},
        {"OtherForbiddenIsNotRetried", {Answer(403, R"({"error":{"errors":[{"reason":"forbidden"}]}})")}, {0}, 403},
};

INSTANTIATE_TEST_SUITE_P(Answers, BackPressure, ::testing::ValuesIn(kBackPressureCases),
                         ferrow::CaseNames([](const BackPressureCase& c) { return c.name; }));

TEST(RetryAfter, ReadsSecondsAndDates) {
  const TimePoint now = kStart;
  auto wait = [&](std::string value) { return RetryAfter({{"Retry-After", std::move(value)}}, now); };
  EXPECT_EQ(wait("120"), std::chrono::milliseconds(120000));
  EXPECT_EQ(wait(" 3 "), std::chrono::milliseconds(3000));
  EXPECT_EQ(wait("Fri, 02 Jan 2026 03:05:05 GMT"), std::chrono::milliseconds(60000));
  EXPECT_EQ(wait("Fri, 02 Jan 2026 03:00:00 GMT"), std::chrono::milliseconds(0));
  EXPECT_EQ(wait("-3"), std::nullopt);
  EXPECT_EQ(wait("1.5"), std::nullopt);
  EXPECT_EQ(wait(""), std::nullopt);
  EXPECT_EQ(RetryAfter({}, now), std::nullopt);
  // A huge number is no overflow: it is simply longer than any time limit.
  EXPECT_GT(wait("99999999999999999999"), std::chrono::milliseconds(std::chrono::hours(24)));
}

// Answers held by the fake come back last-started first.
TEST(InFlight, RunsAtMostJobsAtOnceAndHandsAnswersOnAsTheyCome) {
  FakeSystem system;
  FakeTransport fake;
  fake.hold = true;
  fake.clock = &system;
  for (int i = 0; i < 10; ++i) fake.Push(Answer(201));
  auto in_flight = WithRequestsInFlight(fake, system, {.jobs = 4});
  std::vector<int> order;
  for (int i = 0; i < 10; ++i) {
    in_flight->Start(Put(std::to_string(i) + ".ics"), [&order, i](Result<Response>) { order.push_back(i); });
  }
  EXPECT_EQ(fake.requests.size(), 4u);
  FinishAll(*in_flight);
  EXPECT_EQ(fake.most_in_flight, 4u);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0, 7, 6, 5, 4, 9, 8}));
}

// One job: requests go out one after another in the order they were
// started, except that the follow-ups an answer's completion starts go
// first, in the order it started them.
struct OneJobCase {
  std::string name;
  std::vector<std::string> started;       // by the caller, in turn
  std::map<std::string, int> follow_ups;  // how many each answer starts: NAME-1, NAME-2, ...
  std::vector<std::string> sent;          // the order on the wire
};

class OneJob : public ::testing::TestWithParam<OneJobCase> {};

TEST_P(OneJob, SendsOneAfterAnotherWithFollowUpsFirstInTheirOrder) {
  const OneJobCase& c = GetParam();
  FakeSystem system;
  FakeTransport fake;
  fake.hold = true;
  fake.clock = &system;
  for (size_t i = 0; i < c.sent.size(); ++i) fake.Push(Answer(201));
  auto in_flight = WithRequestsInFlight(fake, system, {.jobs = 1});
  std::function<void(const std::string&)> start = [&](const std::string& name) {
    in_flight->Start(Put(name), [&, name](Result<Response>) {
      const auto found = c.follow_ups.find(name);
      const int n = found == c.follow_ups.end() ? 0 : found->second;
      for (int i = 1; i <= n; ++i) start(name + "-" + std::to_string(i));
    });
  };
  for (const std::string& name : c.started) start(name);
  FinishAll(*in_flight);
  std::vector<std::string> sent;
  for (const Request& r : fake.requests) sent.push_back(r.url.substr(std::string("https://h/cal/").size()));
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(fake.most_in_flight, 1u);
}

const OneJobCase kOneJobCases[] = {
    {"NoFollowUps", {"a", "b", "c"}, {}, {"a", "b", "c"}},
    {"OneFollowUp", {"a", "b"}, {{"a", 1}}, {"a", "a-1", "b"}},
    {"SeveralFollowUpsKeepTheirOrder", {"a", "b"}, {{"a", 4}}, {"a", "a-1", "a-2", "a-3", "a-4", "b"}},
    {"FollowUpsOfFollowUpsGoFirst",
     {"a", "b"},
     {{"a", 2}, {"a-1", 2}, {"b", 1}},
     {"a", "a-1", "a-1-1", "a-1-2", "a-2", "b", "b-1"}},
};

INSTANTIATE_TEST_SUITE_P(Orders, OneJob, ::testing::ValuesIn(kOneJobCases),
                         ferrow::CaseNames([](const OneJobCase& c) { return c.name; }));

// A 500 to a request that was in flight beside others: that request is sent
// once more, alone, once the others are answered and before any other is
// sent. Requests a, b, c and d; a, c and d are written, b meets the answers
// of the case.
struct AloneCase {
  std::string name;
  size_t jobs;
  std::vector<int> b_answers;       // the server's answers to b, in turn
  std::vector<std::string> sent;    // the order on the wire
  std::vector<size_t> sent_by_round;  // requests sent after each round of answers but the last
  int b_status;                     // what b's caller is handed
};

class AfterAServerError : public ::testing::TestWithParam<AloneCase> {};

TEST_P(AfterAServerError, SendsTheRequestOnceMoreAlone) {
  const AloneCase& c = GetParam();
  FakeSystem system;
  FakeTransport fake;
  fake.hold = true;  // answers come back last-started first
  fake.clock = &system;
  for (const char* name : {"a", "c", "d"}) fake.On("PUT", "https://h/cal/" + std::string(name), Answer(201));
  for (int status : c.b_answers) fake.Push(Answer(status));
  auto in_flight = WithRequestsInFlight(fake, system, {.jobs = c.jobs});
  std::map<std::string, int> statuses;
  for (const char* name : {"a", "b", "c", "d"}) {
    in_flight->Start(Put(name), [&statuses, name](Result<Response> answer) {
      statuses[name] = answer.ok() ? answer.value().status : -1;
    });
  }
  std::vector<size_t> sent_by_round;
  while (in_flight->Poll(TimePoint::max()) > 0) sent_by_round.push_back(fake.requests.size());
  std::vector<std::string> sent;
  for (const Request& r : fake.requests) sent.push_back(r.url.substr(std::string("https://h/cal/").size()));
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(sent_by_round, c.sent_by_round);
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"a", 201}, {"b", c.b_status}, {"c", 201}, {"d", 201}}));
  EXPECT_EQ(fake.pending(), 0u);
}

const AloneCase kAloneCases[] = {
    // Sent beside a and c: sent again alone (d waits for its answer).
    {"BesideOthersThenWritten", 3, {500, 201}, {"a", "b", "c", "b", "d"}, {4, 5}, 201},
    {"BesideOthersTwice", 3, {500, 500}, {"a", "b", "c", "b", "d"}, {4, 5}, 500},
    // d was sent while b ran.
    {"AllAtOnce", 4, {500, 201}, {"a", "b", "c", "d", "b"}, {5}, 201},
    // Alone already: the 500 is the answer.
    {"OneJob", 1, {500}, {"a", "b", "c", "d"}, {2, 3, 4}, 500},
    {"OtherServerErrorsAreTheAnswer", 3, {502}, {"a", "b", "c", "d"}, {4}, 502},
};

INSTANTIATE_TEST_SUITE_P(Answers, AfterAServerError, ::testing::ValuesIn(kAloneCases),
                         ferrow::CaseNames([](const AloneCase& c) { return c.name; }));

TEST(InFlight, FewerRunWhileOneWaitsOnTheServer) {
  FakeSystem system;
  system.now = kStart;
  FakeTransport fake;
  fake.hold = true;
  fake.clock = &system;
  // Held answers come back last-started first: the first request started
  // (the fourth answered) is asked to wait.
  fake.Push(Busy(429, "2"));
  for (int i = 0; i < 12; ++i) fake.Push(Answer(201));
  auto in_flight = WithRequestsInFlight(fake, system, {.jobs = 4});
  int answered = 0;
  for (int i = 0; i < 12; ++i) {
    in_flight->Start(Put(std::to_string(i) + ".ics"), [&](Result<Response> answer) {
      EXPECT_EQ(answer.value().status, 201);
      ++answered;
    });
  }
  in_flight->Poll(TimePoint::max());  // the first four answer, one of them 429
  EXPECT_EQ(fake.requests.size(), 6u);  // two more: half of four while one waits
  const size_t most_before = fake.most_in_flight;
  fake.most_in_flight = 0;
  in_flight->Poll(TimePoint::max());
  EXPECT_EQ(fake.most_in_flight, 2u);
  FinishAll(*in_flight);
  EXPECT_EQ(most_before, 4u);
  EXPECT_EQ(answered, 12);
  EXPECT_EQ(fake.requests.size(), 13u);
}

}  // namespace
}  // namespace ferrow::http
