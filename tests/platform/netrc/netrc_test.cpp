#include "platform/netrc/netrc.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cctype>

namespace ferrow::netrc {
namespace {

struct Good {
  const char* name;
  const char* text;
  std::vector<std::vector<std::string>> machines;  // name, login, password
  std::vector<std::string> default_entry;          // login, password; empty: none
};
inline void PrintTo(const Good& c, std::ostream* os) { *os << c.name; }

class NetrcGood : public ::testing::TestWithParam<Good> {};

TEST_P(NetrcGood, Parses) {
  const Good& c = GetParam();
  Result<Netrc> r = Parse(c.text);
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::vector<std::string>> machines;
  for (const Entry& e : r.value().machines) machines.push_back({e.name, e.login, e.password});
  EXPECT_EQ(machines, c.machines);
  if (c.default_entry.empty()) {
    EXPECT_FALSE(r.value().default_entry.has_value());
  } else {
    ASSERT_TRUE(r.value().default_entry.has_value());
    EXPECT_EQ(r.value().default_entry->login, c.default_entry[0]);
    EXPECT_EQ(r.value().default_entry->password, c.default_entry[1]);
  }
}

const NetrcGood::ParamType kSyntaxNetrcGoodRows[] = {
    Good{"empty", "", {}, {}},
    Good{"one_line", "machine a.example login al password pw\n", {{"a.example", "al", "pw"}}, {}},
    Good{"spread_over_lines_and_tabs", "machine\ta\n  login\n al\n\n password pw",
         {{"a", "al", "pw"}}, {}},
    Good{"missing_tokens_are_empty", "machine a password pw machine b login bl",
         {{"a", "", "pw"}, {"b", "bl", ""}}, {}},
    Good{"default_after_machines", "machine a login al password pa\ndefault login dl password dp\n",
         {{"a", "al", "pa"}}, {"dl", "dp"}},
    Good{"default_alone", "default", {}, {"", ""}},
    Good{"account_ignored", "machine a login al account acc password pw", {{"a", "al", "pw"}}, {}},
    Good{"quotes_are_literal", "machine a login \"al\" password 'p\"w'", {{"a", "\"al\"", "'p\"w'"}}, {}},
    Good{"comment_lines", "# machine x login y\nmachine a login al # password no\npassword pw",
         {{"a", "al", "pw"}}, {}},
    Good{"value_may_begin_with_hash", "machine a password #pw", {{"a", "", "#pw"}}, {}},
    Good{"macdef_body_to_empty_line",
         "machine a login al\nmacdef init\ncd /pub\nmachine bogus here\n\npassword pw\n",
         {{"a", "al", "pw"}}, {}},
    Good{"macdef_crlf_empty_line", "macdef m\r\nanything at all\r\n\r\nmachine a login al\r\n",
         {{"a", "al", ""}}, {}},
    Good{"macdef_to_end_of_file", "machine a login al\nmacdef m\nlogin twice login twice",
         {{"a", "al", ""}}, {}},
    Good{"duplicate_machines_kept_in_order", "machine a login one machine a login two",
         {{"a", "one", ""}, {"a", "two", ""}}, {}}};

INSTANTIATE_TEST_SUITE_P(Syntax, NetrcGood, ::testing::ValuesIn(kSyntaxNetrcGoodRows),
    RowName);

struct Bad {
  const char* name;
  const char* text;
  const char* error;
};
inline void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

class NetrcBad : public ::testing::TestWithParam<Bad> {};

constexpr char kStray[] = "a word where a keyword is due (a value with white space in it?)";

// Fails with the line and a message that quotes no word of the file.
TEST_P(NetrcBad, Fails) {
  const Bad& c = GetParam();
  Result<Netrc> r = Parse(c.text);
  ASSERT_FALSE(r.ok());
  std::string want = c.error;
  if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, kStray);
  EXPECT_EQ(r.error().text(), want);
  EXPECT_EQ(r.error().text().find('"'), std::string::npos);
  for (std::string_view word : {"bob", "pw", "sesame", "secret", "bogus"}) {
    EXPECT_EQ(r.error().text().find(word), std::string::npos) << word;
  }
}

const NetrcBad::ParamType kSyntaxNetrcBadRows[] = {
    Bad{"unknown_word", "machine a\nlogin al\nuser bob\n", "line 3: %s"},
    Bad{"word_where_keyword_due", "machine a login al pw", "line 1: %s"},
    // The rest of a password with a space in it is a stray word: it
    // must not reach the message.
    Bad{"password_with_a_space", "machine a\nlogin al\npassword open sesame\n", "line 3: %s"},
    Bad{"quoted_password_with_a_space", "machine a login al password \"open sesame\"", "line 1: %s"},
    Bad{"stray_word_after_comment_lines", "# note\n\n# more\nmachine a secret", "line 4: %s"},
    Bad{"machine_after_default", "default login d\nmachine a login al",
        "line 2: machine entry after the default entry"},
    Bad{"second_default", "default\n\ndefault", "line 3: more than one default entry"},
    Bad{"login_twice", "machine a\nlogin x\nlogin y", "line 3: login given twice in one entry"},
    Bad{"password_twice", "machine a password x password y",
        "line 1: password given twice in one entry"},
    Bad{"login_before_any_entry", "login x machine a", "line 1: login outside of a machine or default entry"},
    Bad{"machine_without_name", "machine a login al\nmachine\n", "line 2: machine without a name"},
    Bad{"password_without_value", "machine a password", "line 1: password without a value"},
    Bad{"account_without_value", "machine a\r\naccount", "line 2: account without a value"},
    Bad{"macdef_without_name", "macdef", "line 1: macdef without a name"},
    Bad{"after_macro_body", "macdef m\nbody\n\nbogus", "line 4: %s"}};

INSTANTIATE_TEST_SUITE_P(Syntax, NetrcBad, ::testing::ValuesIn(kSyntaxNetrcBadRows),
    RowName);

TEST(NetrcFind, KeyIsExactHostWithPortFirstMatchThenDefault) {
  Result<Netrc> r = Parse(
      "machine dav.example.com login plain password p1\n"
      "machine dav.example.com:8443 login ported password p2\n"
      "machine dav.example.com login second password p3\n");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Netrc& n = r.value();
  ASSERT_NE(n.Find("dav.example.com"), nullptr);
  EXPECT_EQ(n.Find("dav.example.com")->login, "plain");  // the first of two
  ASSERT_NE(n.Find("dav.example.com:8443"), nullptr);
  EXPECT_EQ(n.Find("dav.example.com:8443")->login, "ported");
  EXPECT_EQ(n.Find("dav.example.com:443"), nullptr);  // the port is part of the key
  EXPECT_EQ(n.Find("DAV.example.com"), nullptr);      // letter case counts
  EXPECT_EQ(n.Find("dav.example.com."), nullptr);

  Result<Netrc> d = Parse("machine dav.example.com login plain\ndefault login anyone password any\n");
  ASSERT_TRUE(d.ok());
  ASSERT_NE(d.value().Find("dav.example.com:8443"), nullptr);
  EXPECT_EQ(d.value().Find("dav.example.com:8443")->login, "anyone");
  EXPECT_EQ(d.value().Find("dav.example.com")->login, "plain");
}

struct DomainRow {
  const char* a;
  const char* b;
  bool same;
};

class RegistrableDomainTest : public ::testing::TestWithParam<DomainRow> {};

TEST_P(RegistrableDomainTest, AfterThePublicSuffixList) {
  EXPECT_EQ(SameRegistrableDomain(GetParam().a, GetParam().b), GetParam().same);
  EXPECT_EQ(SameRegistrableDomain(GetParam().b, GetParam().a), GetParam().same);
}

const DomainRow kDomainRows[] = {
    {"caldav.icloud.com", "p07-caldav.icloud.com", true},
    {"CalDAV.iCloud.com", "p07-caldav.icloud.com.", true},
    {"dav.example.co.uk", "cal.example.co.uk", true},
    {"dav.example.com", "dav.example.org", false},
    {"example.co.uk", "other.co.uk", false},
    {"alice.github.io", "bob.github.io", false},  // a private suffix of the list
    {"co.uk", "co.uk", true},                     // the same name
    {"localhost", "localhost", true},
    {"localhost", "other", false},
    {"127.0.0.1", "127.0.0.1", true},
    {"127.0.0.1", "127.0.0.2", false},
    {"10.0.0.1", "1.0.0.1", false},
    {"::1", "::1", true},
    {"::1", "localhost", false},
    {"", "", false},
};

INSTANTIATE_TEST_SUITE_P(Hosts, RegistrableDomainTest, ::testing::ValuesIn(kDomainRows),
                         [](const auto& info) {
                           std::string name = std::string(info.param.a) + "_" + info.param.b;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + "_" + std::to_string(info.index);
                         });

struct LoginRow {
  const char* name;
  const char* host;  // the host reached, as written
  bool with_given;   // the first host's login handed in
  const char* want;  // "login:password", or the reason nothing goes
};

class LoginForTest : public ::testing::TestWithParam<LoginRow> {};

TEST_P(LoginForTest, EntryThenSharedDomainThenNone) {
  Result<Netrc> n = Parse(
      "machine p07-caldav.icloud.com login p07 password pw7\n"
      "machine feeds.example.org:8443 login f password fp\n"
      "default login any password anypw\n");
  ASSERT_TRUE(n.ok());
  const Entry given{"caldav.icloud.com", "me", "mine"};
  HostLogin got = LoginFor(n.value(), GetParam().host, "caldav.icloud.com", GetParam().with_given ? &given : nullptr);
  EXPECT_EQ(got.login ? got.login->login + ":" + got.login->password : got.why_not, GetParam().want);
}

const LoginRow kLoginRows[] = {
    {"OwnEntry", "p07-caldav.icloud.com", true, "p07:pw7"},
    {"SharedDomain", "p11-caldav.icloud.com:443", true, "me:mine"},
    {"EntryWithPort", "feeds.example.org:8443", true, "f:fp"},
    {"PortIsPartOfTheName", "feeds.example.org", true,
     "\"feeds.example.org\" has no netrc entry and does not share a registrable domain with "
     "\"caldav.icloud.com\""},
    {"NeitherAndTheDefaultEntryIsNotForOtherHosts", "evil.example", true,
     "\"evil.example\" has no netrc entry and does not share a registrable domain with \"caldav.icloud.com\""},
    {"FeedWithEntry", "feeds.example.org:8443", false, "f:fp"},
    {"FeedWithoutEntry", "p11-caldav.icloud.com", false, "no credentials for \"p11-caldav.icloud.com\" in netrc"},
};

INSTANTIATE_TEST_SUITE_P(Hosts, LoginForTest, ::testing::ValuesIn(kLoginRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow::netrc
