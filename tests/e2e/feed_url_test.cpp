// Whole dry runs of the binary that fetch the feed the ways publishers link
// it: a webcal URL (plain http underneath) and an https URL whose server has
// a private certificate authority, trusted only through SSL_CERT_FILE or
// SSL_CERT_DIR. The destination is the scripted in-memory CalDAV server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ferrow_process.h"
#include "run_output.h"
#include "tests/e2e/support/fake_caldav.h"
#include "tests/e2e/support/feed_server.h"
#include "test_feed.h"
#include "tests/platform/http/local_server.h"
#include "tests/support/temp_files.h"

namespace ferrow::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

constexpr char kTriaged[] = "…triaged events: 3 to add, 0 to remove, 0 unchanged";

FerrowResult DryRun(const FakeCaldav& server, const std::string& ics, Env env = {}) {
  FerrowRun run;
  run.env = std::move(env);
  run.env.emplace_back("no_proxy", "127.0.0.1");
  run.env.emplace_back("NO_PROXY", "127.0.0.1");
  return RunFerrow({"-caldav", server.url(), "-cal", "Work", "-ics", ics, "-dry-run"}, run);
}

TEST(FeedUrlTest, WebcalIsFetchedOverHttp) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  FeedServer feeds;
  ASSERT_TRUE(feeds.Start());
  feeds.Publish("/team.ics", Feed(TestEvents(3)));
  const std::string http = feeds.Url("/team.ics");
  for (const std::string scheme : {"webcal", "WEBCAL"}) {
    const std::string ics = scheme + http.substr(4);  // webcal://127.0.0.1:PORT/team.ics
    FerrowResult r = DryRun(server, ics);
    EXPECT_EQ(r.status, 0) << ics << "\n" << r.err;
    EXPECT_NE(r.out.find(kTriaged), std::string::npos) << ics << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("source errors"), std::string::npos) << ics << "\n" << r.err;
  }
}

// The calendar is looked up while the feed is still being fetched, but the
// output keeps the order of the steps: the feed's lines first, then the
// lookup's, each once.
TEST(FeedUrlTest, SlowFeedStillComesFirstInTheOutput) {
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  FeedServer feeds;
  ASSERT_TRUE(feeds.Start());
  feeds.Publish("/team.ics", Feed(TestEvents(3)));
  feeds.SetDelay(std::chrono::milliseconds(700));
  const std::string ics = feeds.Url("/team.ics");
  FerrowResult r = DryRun(server, ics);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string connecting = "Connecting to destination CalDAV server: \"" + server.url() + "\"";
  EXPECT_THAT(Between(Progress(r), "Reading source calendar (ics): \"" + ics + "\"", kTriaged),
              ::testing::ElementsAre("Reading source calendar (ics): \"" + ics + "\"", "…read events: 3", connecting,
                                     "…finding user", "…finding home: \"/principals/user/\"",
                                     "…finding calendars: \"/calendars/user/\"", "…finding named calendar: \"Work\"",
                                     "…found calendar: \"Work\"", "…getting existing events: \"/calendars/user/work/\"",
                                     "…existing events: 0", kTriaged))
      << r.out;
}

TEST(FeedUrlTest, PrivateAuthorityIsTrustedThroughTheEnvironmentOnly) {
  testing::TempFiles dir;
  ASSERT_TRUE(dir.ok());
  if (!testing::MakeCertificateAuthority(dir.path())) GTEST_SKIP() << "openssl cannot make a CA here";
  std::unique_ptr<httplib::Server> tls = testing::FeedTlsServer(dir.path(), "/team.ics", Feed(TestEvents(3)));
  ASSERT_NE(tls, nullptr);
  testing::LocalServer feeds(std::move(tls));
  ASSERT_TRUE(feeds.Start());

  struct Case {
    std::string scheme;
    Env env;
    bool trusted;
  } cases[] = {
      {"https", {}, false},
      {"https", {{"CURL_CA_BUNDLE", (dir.path() / "ca.pem").string()}}, false},
      {"https", {{"SSL_CERT_FILE", (dir.path() / "ca.pem").string()}}, true},
      {"https", {{"SSL_CERT_DIR", (dir.path() / "certs").string()}}, true},
      {"webcals", {{"SSL_CERT_FILE", (dir.path() / "ca.pem").string()}}, true},
  };
  for (const Case& c : cases) {
    FakeCaldav server({"Work"});
    ASSERT_TRUE(server.ok());
    const std::string ics = feeds.Url("/team.ics", c.scheme.c_str());
    const std::string name = ics + (c.env.empty() ? "" : " " + c.env[0].first);
    FerrowResult r = DryRun(server, ics, c.env);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    if (c.trusted) {
      EXPECT_NE(r.out.find(kTriaged), std::string::npos) << name << "\n" << r.out << r.err;
      EXPECT_EQ(r.err.find("source errors"), std::string::npos) << name << "\n" << r.err;
    } else {
      // The feed counts as unreadable: its error event stands in for it.
      EXPECT_NE(r.err.find("certificate"), std::string::npos) << name << "\n" << r.err;
      EXPECT_NE(r.err.find("source errors"), std::string::npos) << name << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace ferrow::testing
