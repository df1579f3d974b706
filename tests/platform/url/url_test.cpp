#include "platform/url/url.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace ferrow::url {
namespace {

// The parts of a parsed URL that are set, as "name=value" words.
std::string Parts(const Url& u) {
  std::string out;
  auto add = [&](const char* name, const std::string& value, bool set) {
    if (!set) return;
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    out += value;
  };
  add("scheme", u.scheme, !u.scheme.empty());
  add("opaque", u.opaque, !u.opaque.empty());
  add("user", u.username, u.has_user);
  add("password", u.password, u.has_password);
  add("host", u.host, !u.host.empty());
  add("path", u.path, !u.path.empty());
  add("raw_path", u.raw_path, !u.raw_path.empty());
  add("query", u.raw_query, !u.raw_query.empty() || u.force_query);
  add("fragment", u.fragment, !u.fragment.empty());
  return out;
}

struct ParseCase {
  std::string text;
  std::string parts;
  std::string string;  // String(); "" means the input itself
};
inline void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, SplitsAndWritesBack) {
  const ParseCase& c = GetParam();
  Result<Url> r = Parse(c.text);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(Parts(r.value()), c.parts);
  EXPECT_EQ(r.value().String(), c.string.empty() ? c.text : c.string);
}

const ParseTest::ParamType kCasesParseTestRows[] = {
    ParseCase{"https://example.com/feed.ics", "scheme=https host=example.com path=/feed.ics", ""},
    ParseCase{"HTTPS://Example.COM/Feed.ics", "scheme=https host=Example.COM path=/Feed.ics",
              "https://Example.COM/Feed.ics"},
    ParseCase{"http://u:p%40ss@h:8080/a%20b/c?x=1&y#frag",
              "scheme=http user=u password=p@ss host=h:8080 path=/a b/c query=x=1&y fragment=frag", ""},
    ParseCase{"http://user@h/", "scheme=http user=user host=h path=/", ""},
    ParseCase{"http://user:@h/", "scheme=http user=user password= host=h path=/", ""},
    ParseCase{"http://[::1]:8443/dav/", "scheme=http host=[::1]:8443 path=/dav/", ""},
    ParseCase{"http://h:/", "scheme=http host=h: path=/", ""},
    ParseCase{"http://h?", "scheme=http host=h query=", ""},
    ParseCase{"a:b.ics", "scheme=a opaque=b.ics", ""},
    ParseCase{"file:///x.ics", "scheme=file path=/x.ics", ""},
    ParseCase{"file:/x.ics", "scheme=file path=/x.ics", ""},
    ParseCase{"//a/b.ics", "host=a path=/b.ics", ""},
    ParseCase{"///b.ics", "path=///b.ics", ""},
    ParseCase{"cal%20one.ics", "path=cal one.ics", ""},
    ParseCase{"x.ics?query#frag", "path=x.ics query=query fragment=frag", ""},
    ParseCase{"~/x.ics", "path=~/x.ics", ""},
    ParseCase{"./a:b", "path=./a:b", ""},
    // A written escape that is not the canonical one is kept as written.
    ParseCase{"/a%2Fb", "path=/a/b raw_path=/a%2Fb", ""},
    ParseCase{"/%7e", "path=/~ raw_path=/%7e", ""},
    // A character that needs escaping is escaped on the way back.
    ParseCase{"http://h/a b", "scheme=http host=h path=/a b raw_path=/a b", "http://h/a%20b"},
    ParseCase{"http://h/\xc3\xa9", "scheme=http host=h path=/\xc3\xa9 raw_path=/\xc3\xa9", "http://h/%C3%A9"},
    ParseCase{"", "", ""}};

INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, ::testing::ValuesIn(kCasesParseTestRows),
    CaseNames([](const ParseCase& c) { return c.text; }));

struct ErrorCase {
  std::string text, error;
};
inline void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.text; }

class ParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, Fails) {
  Result<Url> r = Parse(GetParam().text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), GetParam().error);
}

const ParseErrorTest::ParamType kCasesParseErrorTestRows[] = {
    ErrorCase{"100%.ics", R"(parse "100%.ics": invalid URL escape "%.i")"},
    ErrorCase{"a%", R"(parse "a%": invalid URL escape "%")"},
    ErrorCase{"a%4", R"(parse "a%4": invalid URL escape "%4")"},
    ErrorCase{"x.ics#%zz", R"(parse "x.ics#%zz": invalid URL escape "%zz")"},
    ErrorCase{":foo", R"(parse ":foo": missing protocol scheme)"},
    ErrorCase{"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
    ErrorCase{"http://h:port/", R"(parse "http://h:port/": invalid port ":port" after host)"},
    ErrorCase{"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
    ErrorCase{"http://h o/", R"(parse "http://h o/": invalid character " " in host name)"},
    ErrorCase{"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},
    ErrorCase{"http://a b@h/", R"(parse "http://a b@h/": invalid userinfo)"},
    ErrorCase{"http://h/\n", R"(parse "http://h/\n": invalid control character in URL)"},
    // The password never shows in the error text.
    ErrorCase{"https://u:secret@h:bad/", R"(parse "https://u:xxxxx@h:bad/": invalid port ":bad" after host)"}};

INSTANTIATE_TEST_SUITE_P(Cases, ParseErrorTest, ::testing::ValuesIn(kCasesParseErrorTestRows),
    CaseNames([](const ErrorCase& c) { return c.text; }));

TEST(UrlTest, RedactedKeepsUserHidesPassword) {
  Result<Url> r = Parse("https://alice:s3cret@h/feed.ics?x#y");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().Redacted(), "https://alice:xxxxx@h/feed.ics?x#y");
  EXPECT_EQ(r.value().String(), "https://alice:s3cret@h/feed.ics?x#y");
  EXPECT_EQ(Parse("https://alice@h/").value().Redacted(), "https://alice@h/");
}

TEST(UrlTest, RedactKeepsTheTextAsWritten) {
  EXPECT_EQ(Redact("HTTPS://alice:s3cr%65t@h/a b?q=u:p@x#f"), "HTTPS://alice:xxxxx@h/a b?q=u:p@x#f");
  EXPECT_EQ(Redact("//u:p@h/x"), "//u:xxxxx@h/x");
  EXPECT_EQ(Redact("https://u:p:q@w@h/"), "https://u:xxxxx@h/");
  EXPECT_EQ(Redact("https://h/a:b@c"), "https://h/a:b@c");
  EXPECT_EQ(Redact("https://user@h/"), "https://user@h/");
  EXPECT_EQ(Redact("feed.ics"), "feed.ics");
  EXPECT_EQ(Redact(""), "");
}

TEST(UrlTest, BriefShowsSchemeHostAndAFileNameOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://calendar.example.com/calendar/ical/team%40example.com/private-0a1b2c/basic.ics",
       "https://calendar.example.com/…/basic.ics"},
      {"webcal://u:p@feeds.example.org:8443/team.ics?token=s3cret#x", "webcal://feeds.example.org:8443/team.ics"},
      {"https://h/feeds/Team.ICS?k=v", "https://h/…/Team.ICS"},
      // A token standing last is the secret itself.
      {"https://cloud.example.com/remote.php/dav/public-calendars/Ab12CdEf34?export", "https://cloud.example.com/…"},
      {"https://h/Ab12CdEf34", "https://h/…"},
      {"https://h/a/" + std::string(61, 'x') + ".ics", "https://h/…"},
      {"https://h/feeds/", "https://h/…"},
      {"https://h/?token=s3cret", "https://h/"},
      {"https://[::1]:8080/a.ics", "https://[::1]:8080/a.ics"},
      // No absolute URL with a host: as Redact shows it.
      {"/home/al/feeds/team.ics", "/home/al/feeds/team.ics"},
      {"", ""},
      {"https://u:s3cret@h:port/x.ics", "https://u:xxxxx@h:port/x.ics"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Brief(in), want) << in;
}

TEST(UrlTest, HostnameAndPort) {
  struct {
    std::string text, hostname, port;
  } cases[] = {
      {"http://h:8080/", "h", "8080"},
      {"http://h/", "h", ""},
      {"http://[::1]:443/", "::1", "443"},
      {"http://[fe80::1%25eth0]/", "fe80::1%eth0", ""},
  };
  for (const auto& c : cases) {
    Result<Url> r = Parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r.value().Hostname(), c.hostname) << c.text;
    EXPECT_EQ(r.value().Port(), c.port) << c.text;
  }
}

TEST(UrlTest, RequestUri) {
  EXPECT_EQ(Parse("http://h").value().RequestUri(), "/");
  EXPECT_EQ(Parse("http://h/a%20b?x=1").value().RequestUri(), "/a%20b?x=1");
  EXPECT_EQ(Parse("http://h/a?").value().RequestUri(), "/a?");
}

TEST(UrlTest, ResolvesReferences) {
  // RFC 3986 section 5.4.
  Url base = Parse("http://a/b/c/d;p?q").value();
  struct {
    std::string ref, want;
  } cases[] = {
      {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},          {"//g", "http://g"},            {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},   {"#s", "http://a/b/c/d;p?q#s"}, {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},        {"..", "http://a/b/"},          {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},     {"../../../g", "http://a/g"},   {"/./g", "http://a/g"},
      {"g/../h", "http://a/b/c/h"},  {"https://x/y", "https://x/y"}, {"HTTP://x/./y/../z", "http://x/z"},
  };
  for (const auto& c : cases) {
    Result<Url> r = base.Parse(c.ref);
    ASSERT_TRUE(r.ok()) << c.ref;
    EXPECT_EQ(r.value().String(), c.want) << c.ref;
  }
  // The user information of the base stays with a relative reference.
  EXPECT_EQ(Parse("https://u:p@h/a/b").value().Parse("c").value().String(), "https://u:p@h/a/c");
}

TEST(UrlTest, Escapes) {
  EXPECT_EQ(PathEscape("a b/c?d"), "a%20b%2Fc%3Fd");
  EXPECT_EQ(QueryEscape("a b&c"), "a+b%26c");
  EXPECT_EQ(PathUnescape("a%20b").value(), "a b");
  EXPECT_EQ(PathUnescape("a%zz").error().text(), R"(invalid URL escape "%zz")");
}

}  // namespace
}  // namespace ferrow::url
