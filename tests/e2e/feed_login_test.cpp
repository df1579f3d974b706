// Whole runs of the binary whose feed sits behind a login (Basic or Digest,
// served by cpp-httplib from the test process): the login comes from the
// netrc file, by the feed's host and port, or from the URL, which wins. A
// refused feed is a source error that says whether credentials were sent,
// the calendar (the scripted in-memory server) keeps every event, and no
// password shows in the output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ferrow_process.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/fake_caldav.h"
#include "tests/e2e/support/feed_server.h"
#include "tests/platform/http/digest_gate.h"
#include "tests/support/temp_files.h"
#include "tests/support/case_name.h"

namespace ferrow::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kFeedUser[] = "al";
constexpr char kFeedPassword[] = "s3cret-feed";

struct FeedLoginRow {
  std::string name;
  bool digest;          // the feed asks for Digest, else Basic
  std::string netrc;    // the password of the feed's netrc entry; "" for no entry
  std::string in_url;   // the password written in the URL; "" for none
  std::string refusal;  // "": the feed is read; else the note of the source error
};

inline void PrintTo(const FeedLoginRow& row, std::ostream* os) { *os << row.name; }

class FeedLoginTest : public ::testing::TestWithParam<FeedLoginRow> {};

TEST_P(FeedLoginTest, LoginFromNetrcOrUrl) {
  const FeedLoginRow& row = GetParam();
  FakeCaldav server({"Work"});
  ASSERT_TRUE(server.ok());
  const std::string cal = FakeCaldav::CalendarPath("Work");
  const std::map<std::string, std::string> stored = {{cal + "a.ics", Feed({TestEvents(3)[0]})},
                                                     {cal + "b.ics", Feed({TestEvents(3)[1]})}};
  for (const auto& [path, text] : stored) server.PutObject(path, text);

  FeedServer feeds;
  testing::DigestGate::Options options;
  options.user = kFeedUser;
  options.password = kFeedPassword;
  testing::DigestGate digest(options);
  const std::string basic = "Basic YWw6czNjcmV0LWZlZWQ=";  // al:s3cret-feed
  feeds.SetGate([&](const httplib::Request& req, httplib::Response& res) {
    if (row.digest) return digest.Admit(req, res);
    if (req.get_header_value("Authorization") == basic) return true;
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"feeds\"");
    return false;
  });
  ASSERT_TRUE(feeds.Start());
  feeds.Publish("/team.ics", Feed(TestEvents(3)));
  std::string url = feeds.Url("/team.ics");
  const std::string feed_host = url.substr(7, url.find('/', 7) - 7);  // 127.0.0.1:PORT
  const std::string shown = url;  // without the user information of a URL that has one
  if (!row.in_url.empty()) url = "http://" + std::string(kFeedUser) + ":" + row.in_url + "@" + url.substr(7);

  TempFiles files;
  std::string netrc_text = "machine 127.0.0.1:" + std::to_string(server.port()) + " login user password dav\n";
  if (!row.netrc.empty()) netrc_text += "machine " + feed_host + " login " + kFeedUser + " password " + row.netrc + "\n";
  const std::string netrc = files.Write("netrc", netrc_text);
  std::filesystem::permissions(netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  FerrowRun run;
  run.env = {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}};
  FerrowResult r = RunFerrow({"-caldav", server.url(), "-netrc", netrc, "-cal", "Work", "-ics", url, "-remove=all"}, run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Progress(r).back(), "Finished") << r.out;
  for (const std::string& password : {std::string(kFeedPassword), std::string("wrong-one")}) {
    EXPECT_EQ((r.out + r.err).find(password), std::string::npos) << r.out << r.err;
  }
  // Nothing deleted either way; the feed's third event is added when read.
  EXPECT_THAT(server.Requests("DELETE"), IsEmpty());
  const std::map<std::string, std::string> left = server.Objects("Work");
  for (const auto& [path, text] : stored) EXPECT_TRUE(left.contains(path)) << path;
  if (row.refusal.empty()) {
    EXPECT_THAT(Standard(r), IsEmpty());
    EXPECT_EQ(left.size(), 3u);
    return;
  }
  for (const auto& [path, text] : stored) EXPECT_EQ(left.at(path), text) << path;
  std::string note = row.refusal;
  if (const size_t at = note.find("HOST"); at != std::string::npos) note.replace(at, 4, feed_host);
  EXPECT_THAT(Standard(r), ElementsAre("source errors, leaving events unchanged: \"" + cal + "\"",
                                       "source errors: source calendar \"" + shown + "\": 401 Unauthorized (" +
                                           note + ")"));
  EXPECT_EQ(left.size(), 3u);  // the two events and the error event
}

const FeedLoginRow kFeedLoginRows[] = {
    {"BasicFromNetrc", false, kFeedPassword, "", ""},
    {"DigestFromNetrc", true, kFeedPassword, "", ""},
    {"BasicFromUrl", false, "", kFeedPassword, ""},
    {"DigestFromUrl", true, "", kFeedPassword, ""},
    {"UrlWinsOverNetrc", true, "wrong-one", kFeedPassword, ""},
    {"BasicWrongPasswordFromNetrc", false, "wrong-one", "", "credentials for \"HOST\" from netrc were sent"},
    {"DigestWrongPasswordFromNetrc", true, "wrong-one", "", "credentials for \"HOST\" from netrc were sent"},
    {"DigestWrongPasswordFromUrl", true, "", "wrong-one", "credentials from the URL were sent"},
    {"BasicNoEntry", false, "", "", "no credentials for \"HOST\" in netrc"},
    {"DigestNoEntry", true, "", "", "no credentials for \"HOST\" in netrc"},
};

INSTANTIATE_TEST_SUITE_P(Feeds, FeedLoginTest, ::testing::ValuesIn(kFeedLoginRows),
                         RowName);

}  // namespace
}  // namespace ferrow::testing
