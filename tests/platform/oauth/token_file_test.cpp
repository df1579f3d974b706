// The token file and the JSON reader of token answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/oauth/json_object.h"
#include "platform/oauth/token_file.h"

namespace ferrow::oauth {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(TokenFileTest, ReadsEveryKeyLikeTheConfigurationFile) {
  Result<TokenFile> f = ParseTokenFile(
      "# my login\n\n  client_id =  abc.apps  \nclient_secret = \"s e c\"\nauthorization_endpoint = https://a/auth\r\n"
      "token_endpoint=https://a/token\nscope = x y\nrefresh_token = 1//r=t\n");
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f.value().client_id, "abc.apps");
  EXPECT_EQ(f.value().client_secret, "s e c");
  EXPECT_EQ(f.value().authorization_endpoint, "https://a/auth");
  EXPECT_EQ(f.value().token_endpoint, "https://a/token");
  EXPECT_EQ(f.value().scope, "x y");
  EXPECT_EQ(f.value().refresh_token, "1//r=t");  // split at the first "=" only
}

TEST(TokenFileTest, NoEndpointsMeansGoogle) {
  Result<TokenFile> f = ParseTokenFile("client_id = c\n");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value().authorization_endpoint, kGoogleAuthorizationEndpoint);
  EXPECT_EQ(f.value().token_endpoint, kGoogleTokenEndpoint);
  EXPECT_EQ(f.value().scope, kGoogleScope);
  // One endpoint named: no defaults mixed in.
  Result<TokenFile> other = ParseTokenFile("token_endpoint = https://nc.example/token\n");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value().authorization_endpoint, "");
  EXPECT_EQ(other.value().scope, "");
}

struct BadFile {
  const char* text;
  const char* error;
};

class TokenFileErrorTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(TokenFileErrorTest, NamesTheLineNeverItsWords) {
  Result<TokenFile> f = ParseTokenFile(GetParam().text);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().text(), GetParam().error);
  EXPECT_THAT(f.error().text(), Not(HasSubstr("hunter2")));
}

INSTANTIATE_TEST_SUITE_P(Files, TokenFileErrorTest,
                         ::testing::Values(BadFile{"client_id = a\nhunter2\n", "line 2: missing equals"},
                                           BadFile{"password = hunter2\n", "line 1: unknown key"},
                                           // A pasted secret holding "=": its text before "=" reads as a key.
                                           BadFile{"client_id = a\n1//0hunter2=x\n", "line 2: unknown key"},
                                           BadFile{"refresh_token = a\nrefresh_token = hunter2\n",
                                                   "line 2: key \"refresh_token\" given twice"}));

TEST(TokenFileTest, SetValueRewritesItsLineAndKeepsTheRest) {
  const std::string text = "# keep me\nclient_id = c\nrefresh_token = old\nscope = s\n";
  EXPECT_EQ(SetTokenFileValue(text, "refresh_token", "new"),
            "# keep me\nclient_id = c\nrefresh_token = new\nscope = s\n");
  EXPECT_EQ(SetTokenFileValue("client_id = c", "refresh_token", "new"), "client_id = c\nrefresh_token = new\n");
  EXPECT_EQ(SetTokenFileValue("", "client_id", "c"), "client_id = c\n");
}

TEST(JsonObjectTest, ReadsMembersAsText) {
  Result<std::map<std::string, std::string>> m = ParseJsonObject(
      " {\"access_token\":\"ya29.a\\/b\\u00e9\\ud83d\\ude00\",\"expires_in\":3599,\"ok\":true,\"n\":null,"
      "\"nested\":{\"a\":[1,2,{\"b\":\"c\"}]},\"access_token\":\"second\"}\n");
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m.value().at("access_token"), "ya29.a/b\xC3\xA9\xF0\x9F\x98\x80");  // the first of two
  EXPECT_EQ(m.value().at("expires_in"), "3599");
  EXPECT_EQ(m.value().at("ok"), "true");
  EXPECT_EQ(m.value().at("n"), "null");
  EXPECT_EQ(m.value().at("nested"), "");
}

class JsonObjectErrorTest : public ::testing::TestWithParam<const char*> {};

TEST_P(JsonObjectErrorTest, RefusesWhatIsNoObject) {
  Result<std::map<std::string, std::string>> m = ParseJsonObject(GetParam());
  ASSERT_FALSE(m.ok());
  EXPECT_THAT(m.error().text(), ::testing::StartsWith("invalid JSON at byte "));
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonObjectErrorTest,
                         ::testing::Values("", "[]", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\":\"x\"} x",
                                           "{\"a\":\"\\q\"}", "{\"a\":01x}", "{\"a\":\"\n\"}",
                                           "<html>502 Bad Gateway</html>",
                                           "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]"
                                           "]]]]]]]]]]]]]}"));

}  // namespace
}  // namespace ferrow::oauth
