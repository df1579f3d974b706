// Refreshing a token against the in-process authorization server, through
// the real HTTP client: the access token, rotation, and every refusal as a
// text that says what to do and shows no secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/fake_transport.h"
#include "platform/oauth/token_client.h"
#include "tests/support/oauth_server.h"

namespace ferrow::oauth {
namespace {

using ::testing::HasSubstr;

class TokenClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  TokenFile File(const std::string& refresh) {
    Result<TokenFile> f = ParseTokenFile(server_.TokenFileText(refresh));
    EXPECT_TRUE(f.ok());
    return f.value();
  }
  // No secret the server handed out, nor the client secret, in text.
  void ExpectNoSecret(const std::string& text) {
    for (const std::string& secret : server_.Secrets()) EXPECT_THAT(text, ::testing::Not(HasSubstr(secret)));
  }

  testing::OAuthServer server_;
  std::unique_ptr<http::Transport> transport_ = http::NewCurlTransport();
};

TEST_F(TokenClientTest, RefreshGivesAnAccessTokenTheServerHonours) {
  Result<Tokens> t = Refresh(*transport_, File(server_.IssueRefreshToken()));
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_TRUE(server_.Valid(t.value().access_token));
  EXPECT_EQ(t.value().refresh_token, "");  // not rotated
  EXPECT_EQ(t.value().expires_in, 3599);
}

TEST_F(TokenClientTest, RotationHandsBackTheNewRefreshTokenAndTheOldOneDies) {
  server_.rotate = true;
  const std::string old = server_.IssueRefreshToken();
  Result<Tokens> t = Refresh(*transport_, File(old));
  ASSERT_TRUE(t.ok()) << t.error().text();
  ASSERT_NE(t.value().refresh_token, "");
  EXPECT_NE(t.value().refresh_token, old);
  EXPECT_TRUE(Refresh(*transport_, File(t.value().refresh_token)).ok());
  EXPECT_FALSE(Refresh(*transport_, File(old)).ok());
}

struct Failure {
  const char* name;
  std::function<void(testing::OAuthServer&, TokenFile&)> arrange;
  const char* cause;
};

class TokenFailureTest : public TokenClientTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(TokenFailureTest, SaysWhatToDoWithoutASecret) {
  const std::string refresh = server_.IssueRefreshToken();
  TokenFile file = File(refresh);
  GetParam().arrange(server_, file);
  Result<Tokens> t = Refresh(*transport_, file);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "token endpoint \"" + server_.TokenEndpoint() + "\": " + GetParam().cause);
  ExpectNoSecret(t.error().text());
  EXPECT_THAT(t.error().text(), ::testing::Not(HasSubstr(refresh)));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TokenFailureTest,
    ::testing::Values(
        Failure{"Revoked", [](testing::OAuthServer& s, TokenFile& f) { s.Revoke(f.refresh_token); },
                "the refresh token was refused (invalid_grant): it was revoked, or it expired (Google lets the "
                "refresh tokens of an app in \"Testing\" live 7 days); log in again with -login: Token has been "
                "expired or revoked."},
        Failure{"WrongSecret", [](testing::OAuthServer&, TokenFile& f) { f.client_secret = "not-the-secret"; },
                "the client was refused (invalid_client): check client_id and client_secret: The OAuth client "
                "was not found."},
        Failure{"WrongClient", [](testing::OAuthServer&, TokenFile& f) { f.client_id = "someone-else"; },
                "the client was refused (invalid_client): check client_id and client_secret: The OAuth client "
                "was not found."},
        Failure{"ServerDown", [](testing::OAuthServer& s, TokenFile&) { s.fail_status = 503; },
                "the token endpoint answered 503 Service Unavailable"},
        Failure{"NoAccessToken", [](testing::OAuthServer& s, TokenFile&) { s.omit_access_token = true; },
                "the token endpoint's answer holds no access_token"},
        Failure{"NotBearer", [](testing::OAuthServer& s, TokenFile&) { s.token_type = "mac"; },
                "the token endpoint gave a token of type \"mac\", not Bearer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenClientFakeTest, ADescriptionRepeatingASecretIsLeftOut) {
  http::FakeTransport t;
  t.Push(http::Answer(400, R"({"error":"invalid_grant","error_description":"token 1//sekrit is revoked"})"));
  TokenFile file;
  file.token_endpoint = "https://auth.example/token";
  file.client_id = "c";
  file.refresh_token = "1//sekrit";
  Result<Tokens> r = Refresh(t, file);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(), ::testing::EndsWith("log in again with -login"));
  // The request itself: a form with the grant, the token and the client.
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_EQ(t.requests[0].method, "POST");
  EXPECT_EQ(t.requests[0].body, "grant_type=refresh_token&refresh_token=1%2F%2Fsekrit&client_id=c");
  EXPECT_EQ(http::GetHeader(t.requests[0].headers, "Content-Type"), "application/x-www-form-urlencoded");
}

TEST(TokenClientFakeTest, TheRequestNamesItsSecretsToTheTransport) {
  // The transport keeps them out of what it hands back (see http.h); the
  // token client passes its failure on as it came.
  http::FakeTransport t;
  t.Push(Error::Of("Post \"https://auth.example/token\": refused"));
  TokenFile file;
  file.token_endpoint = "https://auth.example/token";
  file.client_secret = "shh";
  file.refresh_token = "1//rt-abc";
  Result<Tokens> r = Refresh(t, file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Post \"https://auth.example/token\": refused");
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_THAT(t.requests[0].secrets, ::testing::UnorderedElementsAre("1//rt-abc", "shh"));
}

TEST(TokenClientFakeTest, ADescriptionThatDecodesToASecretOrAControlIsCleaned) {
  TokenFile file;
  file.token_endpoint = "https://auth.example/token";
  file.client_id = "c";
  file.refresh_token = "1//sekrit";
  http::FakeTransport t;
  // JSON may write "/" as "\/": the transport saw no secret in the raw text.
  t.Push(http::Answer(400, R"({"error":"invalid_grant","error_description":"token 1\/\/sekrit is revoked"})"));
  t.Push(http::Answer(400, R"({"error":"invalid_grant","error_description":"gone\u001b[2J\nnow"})"));
  Result<Tokens> r = Refresh(t, file);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(), ::testing::EndsWith("log in again with -login"));
  r = Refresh(t, file);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(), ::testing::EndsWith("log in again with -login: gone [2J now"));
}

}  // namespace
}  // namespace ferrow::oauth
