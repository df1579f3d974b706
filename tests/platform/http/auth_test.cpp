#include "platform/http/auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace ferrow::http {
namespace {

// The challenges in short: "scheme[token68]{name=value;...}", joined by " | ".
std::string Short(const std::vector<Challenge>& challenges) {
  std::string out;
  for (const Challenge& c : challenges) {
    if (!out.empty()) out += " | ";
    out += c.scheme;
    if (!c.token68.empty()) out += "[" + c.token68 + "]";
    if (!c.params.empty()) {
      out += "{";
      for (size_t i = 0; i < c.params.size(); ++i) {
        if (i > 0) out += ";";
        out += c.params[i].first + "=" + c.params[i].second;
      }
      out += "}";
    }
  }
  return out;
}

struct ChallengeRow {
  const char* header;
  const char* want;
};

class ChallengeTest : public ::testing::TestWithParam<ChallengeRow> {};

TEST_P(ChallengeTest, Parses) { EXPECT_EQ(Short(ParseChallenges(GetParam().header)), GetParam().want); }

const ChallengeRow kChallengeRows[] = {
    {"Basic realm=\"WallyWorld\"", "basic{realm=WallyWorld}"},
    {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, nonce=\"7ypf/xlj9\", "
     "opaque=\"FQhe/qaU\"",
     "digest{realm=http-auth@example.org;qop=auth, auth-int;algorithm=SHA-256;nonce=7ypf/xlj9;opaque=FQhe/qaU}"},
    // Several challenges in one header; an escaped quote inside a value.
    {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
     "newauth{realm=apps;type=1;title=Login to \"apps\"} | basic{realm=simple}"},
    {"Negotiate abc123==, Basic realm=x", "negotiate[abc123==] | basic{realm=x}"},
    {"Bearer", "bearer"},
    {"Bearer, Basic realm=\"a\"", "bearer | basic{realm=a}"},
    // Unquoted values, white space around "=", upper-case names.
    {"DIGEST REALM = x , Nonce=y", "digest{realm=x;nonce=y}"},
    {", Basic realm=a,, Digest nonce=b ,", "basic{realm=a} | digest{nonce=b}"},
    {"Basic realm=\"a,b\", charset=\"UTF-8\"", "basic{realm=a,b;charset=UTF-8}"},
    {"", ""},
    {" , ,", ""},
    {"\"quoted\"", ""},
    // Where the grammar breaks, what came before stays.
    {"Basic realm=\"never closed, Digest nonce=1", "basic"},
    {"Digest nonce=1 2, Basic realm=a", "digest{nonce=1}"},
    {"Basic realm=\"a\" Digest", "basic{realm=a}"},
};

INSTANTIATE_TEST_SUITE_P(Headers, ChallengeTest, ::testing::ValuesIn(kChallengeRows),
                         CaseNames([](const ChallengeRow& r) { return r.header; }));

struct SchemeRow {
  const char* name;
  std::vector<std::string> challenges;  // WWW-Authenticate values, one header each
  std::optional<AuthScheme> want;
};

class PickSchemeTest : public ::testing::TestWithParam<SchemeRow> {};

TEST_P(PickSchemeTest, PrefersDigestThenBasic) {
  Headers headers = {{"Content-Type", "text/plain"}};
  for (const std::string& value : GetParam().challenges) headers.push_back({"WWW-Authenticate", value});
  EXPECT_EQ(PickScheme(headers), GetParam().want);
}

const SchemeRow kSchemeRows[] = {
    {"BasicOnly", {"Basic realm=\"r\""}, AuthScheme::kBasic},
    {"DigestOnly", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}, AuthScheme::kDigest},
    {"DigestWithoutQop", {"Digest realm=\"r\", nonce=\"n\""}, AuthScheme::kDigest},
    {"BothInTwoHeaders", {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5"},
     AuthScheme::kDigest},
    {"BothInOneHeader", {"Negotiate, Basic realm=r, Digest realm=r, nonce=n, algorithm=SHA-256-sess"},
     AuthScheme::kDigest},
    {"DigestOfAnUnknownAlgorithm", {"Digest realm=r, nonce=n, algorithm=SHA-1024", "Basic realm=r"},
     AuthScheme::kBasic},
    {"DigestWithAuthIntOnly", {"Digest realm=r, nonce=n, qop=\"auth-int\""}, std::nullopt},
    {"NegotiateOnly", {"Negotiate"}, std::nullopt},
    {"None", {}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Answers, PickSchemeTest, ::testing::ValuesIn(kSchemeRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow::http
