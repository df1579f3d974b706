// Whole runs of the binary where a secret could show. First, servers that
// echo every request in their
// error answers, as some servers and proxies do in their error pages: the
// request's headers (the Authorization header among them), the login they
// refused as "user:password", the body, and a terminal escape. Whatever the
// refused request (a write, a deletion, the calendar's lookup or listing, a
// token refresh), no secret of the run reaches standard output, standard
// error or any event written, while the echo itself does, cleaned.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "ferrow_process.h"
#include "platform/text/base64.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/fake_caldav.h"
#include "tests/support/oauth_server.h"
#include "tests/support/temp_files.h"

// A namespace of its own: every end-to-end test file is compiled as one unit.
namespace ferrow::testing::secrets_echo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "s3cret-dav-pw";
// No character of these is escaped in a form body, so an echo of the body
// holds them as they are.
constexpr char kRefreshToken[] = "echo-refresh-token-7Qx";
constexpr char kClientSecret[] = "GOCSPX-echo-client-secret";

const std::string kCal = FakeCaldav::CalendarPath("Work");

// What the server answers a refused request with: everything it was sent.
std::string Echo(const FakeRequest& r) {
  std::string text = "you sent: " + r.method + " " + r.path + "\r\n";
  for (const auto& [name, value] : r.headers) text += name + ": " + value + "\r\n";
  if (r.Header("Authorization") == "Basic " + Base64(std::string(kUser) + ":" + kPassword)) {
    text += "login refused: " + std::string(kUser) + ":" + kPassword + "\r\n";
  }
  return text + "\x1b[2J\r\n" + r.body;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

enum class Login { kNetrc, kTokenEchoed, kBearer };

struct Case {
  const char* name;
  Login login;
  const char* refused;  // the method the server refuses with its echo; "" for none
  bool every_put;       // the error events' writes too, not only the events'
  int status;
  int exit_status;
  const char* seen;  // a line the refusal shows up in
};

class EchoTest : public ::testing::TestWithParam<Case> {};

TEST_P(EchoTest, NoSecretInAnyOutputOrEvent) {
  const Case& c = GetParam();
  FakeCaldav dav({"Work"});
  ASSERT_TRUE(dav.ok());
  // A stale error event of an earlier run, under the name ferrow gave it:
  // the run deletes it.
  dav.PutObject(kCal + std::string(kObjectNameStart) + "2025-01-01T090000Z-7-0-error.ics",
                "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Feed Test//Feed 1.0//EN\r\nBEGIN:VEVENT\r\nUID:" +
                    std::string(kErrorEventUidPrefix) + "-old\r\nDTSTAMP:20250101T090000Z\r\nDTSTART;VALUE=DATE:"
                    "20250101\r\nSUMMARY:Calendar Error: \r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  dav.SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method != c.refused) return std::nullopt;
    // The error events go through, so that what they hold can be read.
    if (r.method == "PUT" && !c.every_put && r.path.find("-error.ics") != std::string::npos) return std::nullopt;
    return FakeReply{c.status, {{"Content-Type", "text/plain"}}, Echo(r)};
  });
  // A token endpoint that echoes the refresh it refuses in its description.
  FakeCaldav token_endpoint({});
  ASSERT_TRUE(token_endpoint.ok());
  token_endpoint.SetScript([](const FakeRequest& r) -> std::optional<FakeReply> {
    return FakeReply{400,
                     {{"Content-Type", "application/json"}},
                     "{\"error\": \"invalid_request\", \"error_description\": " + JsonString(Echo(r)) + "}"};
  });
  OAuthServer oauth;
  ASSERT_TRUE(oauth.Start());

  TempFiles files;
  std::vector<std::string> args = {"-caldav", dav.url(), "-cal", "Work", "-jobs", "1"};
  std::set<std::string> secrets = {kPassword, std::string(kUser) + ":" + kPassword,
                                   Base64(std::string(kUser) + ":" + kPassword)};
  switch (c.login) {
    case Login::kNetrc: {
      const std::string netrc =
          files.Write("netrc", "machine 127.0.0.1:" + std::to_string(dav.port()) + " login " + kUser + " password " +
                                   kPassword + "\n");
      std::filesystem::permissions(netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      args.insert(args.end(), {"-netrc", netrc});
      break;
    }
    case Login::kTokenEchoed: {
      const std::string path = files.Write(
          "echo.oauth", "client_id = ferrow-test\nclient_secret = " + std::string(kClientSecret) +
                            "\ntoken_endpoint = " + token_endpoint.url() + "token\nrefresh_token = " + kRefreshToken +
                            "\n");
      std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      args.insert(args.end(), {"-oauth", path});
      secrets.insert({kRefreshToken, kClientSecret});
      break;
    }
    case Login::kBearer: {
      const std::string path = files.Write("login.oauth", oauth.TokenFileText(oauth.IssueRefreshToken()));
      std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      args.insert(args.end(), {"-oauth", path});
      break;
    }
  }
  FerrowRun run;
  run.stdin_data = Feed({TestEvent(1), TestEvent(2)});
  run.env = {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}};
  FerrowResult r = RunFerrow(args, run);
  EXPECT_EQ(r.status, c.exit_status) << r.err;
  for (const std::string& s : oauth.Secrets()) secrets.insert(s);  // the access tokens handed out, the client secret

  // Standard output and error, and every event the run wrote or tried to.
  std::vector<std::string> texts = {r.out, r.err};
  for (const FakeRequest& put : dav.Requests("PUT")) texts.push_back(put.body);
  for (const auto& [path, text] : dav.Objects("Work")) texts.push_back(text);
  for (const std::string& text : texts) {
    for (const std::string& secret : secrets) EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(text, Not(HasSubstr("\x1b"))) << "a terminal escape of the server's";
  }
  // The refusal reached the line that reports it, with the secrets as xxxxx.
  EXPECT_THAT(r.out + r.err, HasSubstr(c.seen));
  EXPECT_THAT(r.out + r.err, HasSubstr("you sent: "));
  EXPECT_THAT(r.out + r.err, HasSubstr("xxxxx"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EchoTest,
    ::testing::Values(Case{"RefusedPut", Login::kNetrc, "PUT", false, 403, 0, "refused event \""},
                      Case{"RefusedPutAndItsErrorEvent", Login::kNetrc, "PUT", true, 403, 1,
                           "putcalendarobject-retry: "},
                      Case{"RefusedPutWithABearerToken", Login::kBearer, "PUT", true, 403, 1,
                           "putcalendarobject-retry: "},
                      Case{"RefusedDelete", Login::kNetrc, "DELETE", false, 403, 1, "removeall \""},
                      Case{"FailedLookup", Login::kNetrc, "PROPFIND", false, 500, 1, "500 Internal Server Error: "},
                      Case{"FailedListing", Login::kNetrc, "REPORT", false, 500, 1, "500 Internal Server Error: "},
                      Case{"TokenRefreshRefused", Login::kTokenEchoed, "", false, 0, 1,
                           "the token endpoint refused the request (invalid_request): "}),
    [](const auto& info) { return std::string(info.param.name); });

// A private feed's address carries its secret in its path or its query: the
// source-error event, which everyone the calendar is shared with reads, and
// every line show it as scheme, host and file name only.
TEST(PrivateFeedTest, TheAddressIsShownWithoutItsSecret) {
  FakeCaldav dav({"Work"});
  ASSERT_TRUE(dav.ok());
  FakeCaldav feeds({});
  ASSERT_TRUE(feeds.ok());
  feeds.SetScript([](const FakeRequest& r) -> std::optional<FakeReply> {
    return FakeReply{404, {{"Content-Type", "text/plain"}}, "no calendar at " + r.path};
  });
  const std::string path = "/calendar/ical/team%40example.com/private-0a1b2c3d/basic.ics?token=t0k3n";
  for (const int port : {feeds.port(), 1}) {  // answered 404; no one listening
    SCOPED_TRACE(port);
    dav.ResetCounts();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    FerrowRun run;
    run.env = {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}};
    FerrowResult r = RunFerrow({"-ics", origin + path, "-caldav", dav.url(), "-cal", "Work"}, run);
    EXPECT_EQ(r.status, 0) << r.err;  // a source error is no failure of the run
    std::vector<FakeRequest> puts = dav.Requests("PUT");
    ASSERT_EQ(puts.size(), 1u) << "the source-error event";
    std::string shown = r.out + r.err + puts[0].body;
    EXPECT_THAT(r.out, HasSubstr("Reading source calendar (ics): \"" + origin + "/…/basic.ics\""));
    EXPECT_THAT(puts[0].body, HasSubstr("URL:" + origin + "/…/basic.ics\r\n"));
    EXPECT_THAT(puts[0].body, HasSubstr("UID:" + std::string(kErrorEventUidPrefix) + "-feed-"));
    for (const char* secret : {"0a1b2c3d", "t0k3n", "team%40"}) EXPECT_THAT(shown, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace ferrow::testing::secrets_echo
