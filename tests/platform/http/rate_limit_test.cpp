#include "platform/http/rate_limit.h"

#include <gtest/gtest.h>

#include "platform/http/fake_transport.h"

namespace ferrow::http {
namespace {

struct RateCase {
  const char* name;
  int status;
  const char* body;
  bool waits;
};

class AsksToWaitTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(AsksToWaitTest, TellsAWaitFromARefusal) {
  EXPECT_EQ(AsksToWait(Answer(GetParam().status, GetParam().body)), GetParam().waits);
}

// Google's bodies as its Calendar API error guide shows them.
INSTANTIATE_TEST_SUITE_P(
    Answers, AsksToWaitTest,
    ::testing::Values(
        RateCase{"TooManyRequests", 429, "", true}, RateCase{"Unavailable", 503, "", true},
        RateCase{"GoogleRateLimit", 403,
                 R"({"error":{"errors":[{"domain":"usageLimits","reason":"rateLimitExceeded","message":"Rate Limit )"
                 R"(Exceeded"}],"code":403,"message":"Rate Limit Exceeded"}})",
                 true},
        RateCase{"GoogleUserRateLimit", 403,
                 "{\n \"error\": {\n  \"errors\": [\n   {\n    \"domain\": \"usageLimits\",\n    \"reason\": "
                 "\"userRateLimitExceeded\"\n   }\n  ],\n  \"code\": 403\n }\n}",
                 true},
        RateCase{"GoogleForbidden", 403,
                 R"({"error":{"errors":[{"domain":"calendar","reason":"forbiddenForNonOrganizer"}],"code":403}})",
                 false},
        RateCase{"DailyLimitIsNoWait", 403, R"({"error":{"errors":[{"reason":"dailyLimitExceeded"}]}})", false},
        RateCase{"PlainForbidden", 403, "Forbidden", false},
        RateCase{"ReasonInAnotherStatus", 400, R"({"reason":"rateLimitExceeded"})", false},
        RateCase{"CutOff", 403, R"({"reason": "rateLimitExc)", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow::http
