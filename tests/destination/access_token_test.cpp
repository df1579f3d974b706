#include "destination/access_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/fake_transport.h"
#include "platform/system/fake_system.h"
#include "tests/support/capture.h"

namespace ferrow::destination {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string WithToken(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

constexpr const char* kTokenFileText =
    "# calendar\nclient_id = c.apps\nclient_secret = GOCSPX-s\ntoken_endpoint = https://auth.example/token\n"
    "authorization_endpoint = https://auth.example/auth\nrefresh_token = 1//old\n";

class AccessTokenTest : public ::testing::Test {
 protected:
  Result<std::string> Get() {
    const PathExpander home = [](std::string_view p) {
      return Result<std::string>("/home/u" + std::string(p.substr(1)));
    };
    return AccessToken("~/t.oauth", home, system_, transport_, std::chrono::seconds(90), progress_, standard_);
  }
  FakeSystem system_;
  http::FakeTransport transport_;
  testing::CapturedLog progress_{"ferrow: "};
  testing::CapturedLog standard_;
};

TEST_F(AccessTokenTest, TradesTheRefreshTokenAndKeepsARotatedOne) {
  system_.files.insert_or_assign("/home/u/t.oauth", std::string(kTokenFileText));
  system_.modes["/home/u/t.oauth"] = 0644;
  transport_.Push(http::Answer(200, R"({"access_token":"ya29.new","token_type":"Bearer","refresh_token":"1//new"})"));
  Result<std::string> token = Get();
  ASSERT_TRUE(token.ok()) << token.error().text();
  EXPECT_EQ(token.value(), "ya29.new");
  EXPECT_EQ(system_.files.at("/home/u/t.oauth").value(), WithToken(kTokenFileText, "1//old", "1//new"));
  EXPECT_EQ(system_.modes["/home/u/t.oauth"], 0600u);
  EXPECT_THAT(progress_.Messages(), ElementsAre("Reading token file: \"~/t.oauth\""));
  EXPECT_THAT(standard_.Messages(),
              ElementsAre("warning: token file \"/home/u/t.oauth\" can be read or written by group or others (mode "
                          "0644); chmod 600 it"));
}

TEST_F(AccessTokenTest, ATokenThatCannotBeKeptIsAWarningAndTheRunGoesOn) {
  system_.files.insert_or_assign("/home/u/t.oauth", std::string(kTokenFileText));
  system_.replace_error = Error::Of("create /home/u/t.oauth: Read-only file system");
  transport_.Push(http::Answer(200, R"({"access_token":"ya29.new","token_type":"bearer","refresh_token":"1//new"})"));
  Result<std::string> token = Get();
  ASSERT_TRUE(token.ok());
  EXPECT_THAT(standard_.Messages(),
              ElementsAre("warning: the new refresh token cannot be kept: create /home/u/t.oauth: Read-only file "
                          "system; if the old one stops working, log in again with -login"));
}

TEST_F(AccessTokenTest, AnUnchangedRefreshTokenIsNotWritten) {
  system_.files.insert_or_assign("/home/u/t.oauth", std::string(kTokenFileText));
  system_.replace_error = Error::Of("must not be called");
  transport_.Push(http::Answer(200, R"({"access_token":"ya29.new","token_type":"Bearer","refresh_token":"1//old"})"));
  ASSERT_TRUE(Get().ok());
  EXPECT_THAT(standard_.Messages(), IsEmpty());
}

TEST_F(AccessTokenTest, TheLockBesideTheFileIsTakenBeforeTheRead) {
  system_.files.insert_or_assign("/home/u/t.oauth", std::string(kTokenFileText));
  transport_.Push(http::Answer(200, R"({"access_token":"ya29.new","token_type":"Bearer"})"));
  ASSERT_TRUE(Get().ok());
  EXPECT_THAT(system_.locks_asked, ElementsAre("/home/u/t.oauth.lock"));
}

TEST_F(AccessTokenTest, AFileInUseByAnotherRunIsWaitedForThenTheError) {
  system_.files.insert_or_assign("/home/u/t.oauth", std::string(kTokenFileText));
  system_.held_locks.insert("/home/u/t.oauth.lock");
  Result<std::string> token = Get();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().text(),
            "token file \"/home/u/t.oauth\" is in use by another run: gave up after 1m30s waiting for "
            "\"/home/u/t.oauth.lock\"");
  EXPECT_THAT(progress_.Messages(), ElementsAre("Reading token file: \"~/t.oauth\"",
                                                "…waiting for another run using this token file: "
                                                "\"/home/u/t.oauth.lock\""));
  EXPECT_THAT(system_.locks_asked, ElementsAre("/home/u/t.oauth.lock", "/home/u/t.oauth.lock"));
  EXPECT_TRUE(transport_.requests.empty()) << "no refresh without the lock";
}

TEST_F(AccessTokenTest, ARefusalIsTheError) {
  system_.files.insert_or_assign("/home/u/t.oauth", std::string(kTokenFileText));
  transport_.Push(http::Answer(400, R"({"error":"invalid_grant"})"));
  Result<std::string> token = Get();
  ASSERT_FALSE(token.ok());
  EXPECT_THAT(token.error().text(), ::testing::StartsWith("token endpoint \"https://auth.example/token\": the refresh "
                                                          "token was refused (invalid_grant)"));
}

}  // namespace
}  // namespace ferrow::destination
