#include "destination/server_location.h"

#include <gtest/gtest.h>

#include "platform/http/fake_transport.h"
#include "platform/system/fake_system.h"
#include "platform/text/format.h"
#include "tests/support/capture.h"

namespace ferrow::destination {
namespace {

// Answers the SRV and TXT records of one service name; anything else does not exist.
class OneServiceResolver final : public dns::Resolver {
 public:
  std::string name;
  std::vector<dns::Srv> srv;
  std::vector<std::string> txt;
  int lookups = 0;

  dns::Lookup<std::vector<dns::Srv>> LookupSrv(std::string_view n) override {
    ++lookups;
    dns::Lookup<std::vector<dns::Srv>> l;
    if (n == name && !srv.empty()) {
      l.records = srv;
    } else {
      l.failure = dns::Failure::kNotFound;
      l.error = Error::Of("no such host");
    }
    return l;
  }
  dns::Lookup<std::vector<std::string>> LookupTxt(std::string_view n) override {
    ++lookups;
    dns::Lookup<std::vector<std::string>> l;
    if (n == name) l.records = txt;
    return l;
  }
};

PathExpander HomeIs(const std::string& home) {
  return [home](std::string_view p) -> Result<std::string> {
    if (p.substr(0, 2) == "~/") {
      if (home.empty()) return Error::Of("$HOME is not defined");
      return home + std::string(p.substr(1));
    }
    return std::string(p);
  };
}

TEST(ServerUrl, TakenAsItIsOrRefused) {
  struct Case {
    const char* caldav;
    std::string want;
  } cases[] = {
      {"https://dav.example.com/cal/dav/", "https://dav.example.com/cal/dav/"},
      {"http://u:p@127.0.0.1:5232", "http://u:p@127.0.0.1:5232"},
      {"//dav.example.com/x", "//dav.example.com/x"},
      {"?only=query", "?only=query"},
      {"#fragment", "#fragment"},
      {"dav.example.com/cal", "malformed CalDAV URL: dav.example.com/cal"},
      {"a/b%2Fc", "malformed CalDAV URL: a/b%2Fc"},
      {"%zz", "invalid CalDAV URL: parse \"%zz\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    OneServiceResolver resolver;
    testing::CapturedLog progress{"ferrow: "};
    Result<std::string> url = ServerUrl(c.caldav, resolver, progress.logger());
    EXPECT_EQ(url.ok() ? url.value() : url.error().text(), c.want) << c.caldav;
    EXPECT_EQ(resolver.lookups, 0) << c.caldav;
    EXPECT_TRUE(progress.Lines().empty()) << c.caldav;
  }
}

TEST(ServerUrl, BareHostIsDiscovered) {
  OneServiceResolver resolver;
  resolver.name = "_caldavs._tcp.example.com";
  resolver.srv = {{"dav.example.com.", 8443, 0, 0}};
  resolver.txt = {"path=/dav/"};
  testing::CapturedLog progress{"ferrow: "};
  Result<std::string> url = ServerUrl("example.com", resolver, progress.logger());
  ASSERT_TRUE(url.ok()) << url.error().text();
  EXPECT_EQ(url.value(), "https://dav.example.com:8443/dav/");
  EXPECT_EQ(progress.Lines(),
            (std::vector<std::string>{"ferrow: Discovering CalDAV service for host: \"example.com\""}));
}

TEST(ServerUrl, DiscoveryFailure) {
  OneServiceResolver resolver;
  testing::CapturedLog progress{"ferrow: "};
  Result<std::string> url = ServerUrl("nosrv", resolver, progress.logger());
  EXPECT_EQ(url.error().text(), "discovery error: webdav: domain doesn't have an SRV record");
  EXPECT_EQ(progress.Lines(), (std::vector<std::string>{"ferrow: Discovering CalDAV service for host: \"nosrv\""}));
}

class CredentialsTest : public ::testing::Test {
 protected:
  Result<ServerLocation> Find(const std::string& url, const std::string& netrc, const std::string& home = "/home/al") {
    return Credentials(url, netrc, HomeIs(home), system, progress.logger(), standard.logger());
  }
  FakeSystem system;
  testing::CapturedLog progress{"ferrow: "};
  testing::CapturedLog standard;
};

TEST_F(CredentialsTest, EmptyNetrcReadsNothing) {
  Result<ServerLocation> l = Find("https://u:p@h/", "");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l.value().url, "https://u:p@h/");
  EXPECT_EQ(l.value().login, "");
  EXPECT_EQ(l.value().password, "");
  EXPECT_TRUE(progress.Lines().empty());
}

TEST_F(CredentialsTest, HomeRelativePathShownUnexpanded) {
  system.files.insert_or_assign("/home/al/.netrc", std::string("machine h login al password pw\n"));
  Result<ServerLocation> l = Find("https://h/dav/", "~/.netrc");
  ASSERT_TRUE(l.ok()) << l.error().text();
  EXPECT_EQ(l.value().login, "al");
  EXPECT_EQ(l.value().password, "pw");
  EXPECT_EQ(progress.Lines(), (std::vector<std::string>{"ferrow: Reading netrc: \"~/.netrc\""}));
}

TEST_F(CredentialsTest, KeyIsHostAndPortAsWritten) {
  system.files.insert_or_assign("n", std::string(
      "machine h login plain password 1\n"
      "machine h:8443 login ported password 2\n"
      "machine H:9000 login upper password 3\n"
      "default login dflt password 4\n"));
  struct Case {
    const char* url;
    const char* login;
  } cases[] = {
      {"https://h/", "plain"},
      {"https://h:8443/dav/", "ported"},
      {"https://h:443/", "dflt"},
      {"https://h:9000/", "dflt"},        // letter case counts
      {"https://eve:x@h/", "plain"},      // user information is no part of the key
  };
  for (const Case& c : cases) {
    Result<ServerLocation> l = Find(c.url, "n");
    ASSERT_TRUE(l.ok()) << l.error().text();
    EXPECT_EQ(l.value().login, c.login) << c.url;
  }
}

TEST_F(CredentialsTest, Failures) {
  system.files.insert_or_assign("nodefault", std::string("machine h login a\n"));
  system.files.insert_or_assign("bad", std::string("machine h\nlogin a\nuser b\n"));
  system.files.insert_or_assign("huge", std::string(kMaxNetrcSize + 1, '#'));
  system.files.insert_or_assign("/home/al/bad", std::string("machine h\nlogin a\nuser b\n"));
  struct Case {
    const char* url;
    const char* netrc;
    const char* home;
    std::string want;
  } cases[] = {
      {"https://h:8443/", "nodefault", "/home/al", "missing netrc credentials for host \"h:8443\""},
      {"https://H/", "nodefault", "/home/al", "missing netrc credentials for host \"H\""},
      {"https://h/", "~/.netrc", "", "$HOME is not defined"},
      {"https://h/", "missing", "/home/al", "open missing: No such file or directory"},
      {"https://h/", "huge", "/home/al", "read huge: larger than 1 MiB"},
      {"https://h/", "bad", "/home/al",
       "netrc file \"bad\": line 3: a word where a keyword is due (a value with white space in it?)"},
      {"https://h/", "~/bad", "/home/al",
       "netrc file \"/home/al/bad\": line 3: a word where a keyword is due (a value with white space in it?)"},
      {"https://h/%zz", "nodefault", "/home/al", "parse \"https://h/%zz\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    Result<ServerLocation> l = Find(c.url, c.netrc, c.home);
    EXPECT_EQ(l.error().text(), c.want) << c.url << " " << c.netrc;
  }
  // The path is expanded before the line is printed: the failed expansion prints nothing.
  EXPECT_EQ(progress.Lines().size(), 7u);
  EXPECT_TRUE(standard.Lines().empty());
}

TEST_F(CredentialsTest, FileOthersMayReadOrWriteIsUsedWithAWarning) {
  const std::string warning =
      "warning: netrc file \"/home/al/.netrc\" can be read or written by group or others (mode %s); chmod 600 it";
  struct Case {
    unsigned mode;
    std::string shown;  // "" for no warning
  } cases[] = {
      {0600, ""}, {0400, ""}, {0700, ""}, {04600, ""},
      {0640, "0640"}, {0604, "0604"}, {0620, "0620"}, {0602, "0602"}, {0644, "0644"}, {0666, "0666"},
      {0610, "0610"}, {0601, "0601"}, {0777, "0777"}, {01644, "1644"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    system.files.insert_or_assign("/home/al/.netrc", std::string("machine h login al password pw\n"));
    system.modes["/home/al/.netrc"] = c.mode;
    testing::CapturedLog log;
    Result<ServerLocation> l =
        Credentials("https://h/", "~/.netrc", HomeIs("/home/al"), system, progress.logger(), log.logger());
    ASSERT_TRUE(l.ok()) << l.error().text();
    EXPECT_EQ(l.value().password, "pw");
    std::vector<std::string> want;
    if (!c.shown.empty()) want.push_back(Format(warning.c_str(), c.shown));
    EXPECT_EQ(log.Messages(), want);
  }
}

struct GrantRow {
  const char* name;
  const char* url;   // where the server's answer leads
  const char* want;  // "login:password" of the request sent there, or the error
};

class GrantLoginTest : public ::testing::TestWithParam<GrantRow> {};

TEST_P(GrantLoginTest, OwnEntryOrSharedDomainElseNothing) {
  ServerLocation server;
  server.url = "https://caldav.icloud.com/";
  server.login = "me";
  server.password = "app-pw";
  Result<netrc::Netrc> n = netrc::Parse(
      "machine caldav.icloud.com login me password app-pw\n"
      "machine cal.other.test:8443 login other password other-pw\n"
      "default login any password anypw\n");
  ASSERT_TRUE(n.ok());
  server.netrc = n.value();
  http::FakeTransport fake;
  fake.Push(http::Answer(207));
  http::LoginTransport transport(fake);
  transport.Grant(server.url, http::Login{server.login, server.password});

  const Error e = GrantLogin(transport, server, GetParam().url);
  if (!e.ok()) {
    EXPECT_EQ(e.text(), GetParam().want);
    EXPECT_FALSE(transport.Granted(GetParam().url));
    return;
  }
  ASSERT_TRUE(transport.Do(http::Request{"PROPFIND", GetParam().url, {}, {}}).ok());
  ASSERT_TRUE(fake.requests.back().login.has_value());
  EXPECT_EQ(fake.requests.back().login->user + ":" + fake.requests.back().login->password, GetParam().want);
}

const GrantRow kGrantRows[] = {
    {"PartitionHost", "https://p07-caldav.icloud.com:443/123/calendars/", "me:app-pw"},
    {"OwnEntry", "https://cal.other.test:8443/home/", "other:other-pw"},
    {"TheServerItself", "https://caldav.icloud.com/x/", "me:app-pw"},
    {"Neither", "https://evil.example/home/",
     "not sending credentials to \"evil.example\": \"evil.example\" has no netrc entry and does not share a "
     "registrable domain with \"caldav.icloud.com\""},
    {"HttpsNeverHandsOnToHttp", "http://p07-caldav.icloud.com/home/",
     "refusing to follow \"http://p07-caldav.icloud.com/home/\" from https to http"},
};

INSTANTIATE_TEST_SUITE_P(Hosts, GrantLoginTest, ::testing::ValuesIn(kGrantRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocateServer, DiscoveredTargetIsTheNetrcKey) {
  OneServiceResolver resolver;
  resolver.name = "_caldavs._tcp.example.com";
  resolver.srv = {{"dav.example.com.", 8443, 0, 0}};
  FakeSystem system;
  system.files.insert_or_assign("n", std::string("machine example.com login wrong\nmachine dav.example.com:8443 login right\n"));
  testing::CapturedLog progress{"ferrow: "};
  testing::CapturedLog standard;
  Result<ServerLocation> l =
      LocateServer("example.com", "n", HomeIs("/h"), system, resolver, progress.logger(), standard.logger());
  ASSERT_TRUE(l.ok()) << l.error().text();
  EXPECT_EQ(l.value().url, "https://dav.example.com:8443/.well-known/caldav");
  EXPECT_EQ(l.value().login, "right");
  EXPECT_EQ(progress.Lines(), (std::vector<std::string>{"ferrow: Discovering CalDAV service for host: \"example.com\"",
                                                        "ferrow: Reading netrc: \"n\""}));
}

}  // namespace
}  // namespace ferrow::destination
