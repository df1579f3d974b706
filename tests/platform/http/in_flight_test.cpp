// Requests in flight over the fake transport and the fake clock: the limit of
// requests at once, follow-ups first, and the back-pressure of 429 and 503
// answers (retry times read from the fake clock, never waited for).
#include "platform/http/in_flight.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(InFlight, OneJobSendsOneAfterAnotherWithFollowUpsFirst) {
  FakeSystem system;
  FakeTransport fake;
  fake.hold = true;
  fake.clock = &system;
  for (int status : {403, 201, 201}) fake.Push(Answer(status));
  auto in_flight = WithRequestsInFlight(fake, system, {.jobs = 1});
  for (const char* name : {"a.ics", "b.ics"}) {
    in_flight->Start(Put(name), [&, name](Result<Response> answer) {
      if (answer.value().status == 403) in_flight->Start(Put(std::string(name) + "-error"), [](Result<Response>) {});
    });
  }
  FinishAll(*in_flight);
  std::vector<std::string> urls;
  for (const Request& r : fake.requests) urls.push_back(r.url);
  EXPECT_EQ(urls,
            (std::vector<std::string>{"https://h/cal/a.ics", "https://h/cal/a.ics-error", "https://h/cal/b.ics"}));
  EXPECT_EQ(fake.most_in_flight, 1u);
}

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
