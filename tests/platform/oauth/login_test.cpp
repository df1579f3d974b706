// The one-time login against the in-process authorization server: the test
// is the browser (it follows the authorization URL and the redirect to the
// loopback listener), a scripted terminal answers the questions, and the
// token file is written for real.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/oauth/login.h"
#include "platform/oauth/token_client.h"
#include "platform/system/fake_system.h"
#include "platform/url/url.h"
#include "tests/support/oauth_server.h"
#include "tests/support/temp_files.h"

namespace ferrow::oauth {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ScriptedTerminal final : public Terminal {
 public:
  bool present = true;
  std::deque<std::string> answers;
  std::string shown;
  bool Present() override { return present; }
  Result<std::string> Ask(std::string_view prompt, bool hidden) override {
    shown += std::string(prompt) + (hidden ? "(hidden)\n" : "\n");
    if (answers.empty()) return Error::Of("no answer on the terminal");
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
  void Say(std::string_view line) override { shown += std::string(line) + "\n"; }
};

// GET of an absolute http URL on 127.0.0.1; the answer, or null.
httplib::Result Fetch(const std::string& text) {
  Result<url::Url> u = url::Parse(text);
  httplib::Client client(u.value().Hostname(), std::atoi(u.value().Port().c_str()));
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  return client.Get(u.value().RequestUri());
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  void TearDown() override {
    if (browser_.joinable()) browser_.join();
  }

  // The browser: first a stray request with a wrong state (refused, the
  // wait goes on), then the authorization URL and its redirect.
  std::function<bool(const std::string&)> Browser() {
    return [this](const std::string& authorization) {
      browser_ = std::thread([this, authorization] {
        httplib::Result login = Fetch(authorization);
        if (!login || login->status != 302) {
          browser_error_ = "authorization endpoint: " + (login ? std::to_string(login->status) : "no answer");
          return;
        }
        const std::string redirect = login->get_header_value("Location");
        std::string forged = redirect.substr(0, redirect.find("state=")) + "state=forged";
        httplib::Result stray = Fetch(forged);
        stray_status_ = stray ? stray->status : 0;
        httplib::Result back = Fetch(redirect);
        landing_status_ = back ? back->status : 0;
      });
      return true;
    };
  }

  Error Run(const std::string& path) {
    LoginWorld world{RealSystem(), *transport_, terminal_, Browser(), std::chrono::seconds(20)};
    Error e = Login(path, world);
    if (browser_.joinable()) browser_.join();
    return e;
  }

  testing::OAuthServer server_;
  std::unique_ptr<http::Transport> transport_ = http::NewCurlTransport();
  ScriptedTerminal terminal_;
  testing::TempFiles files_;
  std::thread browser_;
  std::string browser_error_;
  int stray_status_ = 0, landing_status_ = 0;
};

TEST_F(LoginTest, AsksForTheClientAndWritesTheRefreshTokenAt0600) {
  const std::string path = files_.Write(
      "google.oauth", "# my calendar\nauthorization_endpoint = " + server_.AuthorizationEndpoint() +
                          "\ntoken_endpoint = " + server_.TokenEndpoint() + "\nscope = calendar\n");
  ::chmod(path.c_str(), 0644);
  terminal_.answers = {server_.client_id, server_.client_secret};
  Error e = Run(path);
  ASSERT_TRUE(e.ok()) << e.text() << "\n" << terminal_.shown;
  EXPECT_EQ(browser_error_, "");
  EXPECT_EQ(stray_status_, 400);  // a wrong state is refused...
  EXPECT_EQ(landing_status_, 200);  // ...and the right one still taken

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  Result<TokenFile> written = ParseTokenFile(Slurp(path));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value().client_id, server_.client_id);
  EXPECT_EQ(written.value().client_secret, server_.client_secret);
  EXPECT_THAT(Slurp(path), ::testing::StartsWith("# my calendar\n"));
  // The refresh token works.
  Result<Tokens> t = Refresh(*transport_, written.value());
  ASSERT_TRUE(t.ok()) << t.error().text();

  EXPECT_THAT(terminal_.shown, HasSubstr("Client secret (not shown; empty for none): (hidden)"));
  EXPECT_THAT(terminal_.shown, HasSubstr("  " + server_.AuthorizationEndpoint() + "?response_type=code&client_id="));
  for (const std::string& secret : server_.Secrets()) EXPECT_THAT(terminal_.shown, Not(HasSubstr(secret)));
}

TEST_F(LoginTest, TheAuthorizationUrlCarriesPkceAndState) {
  TokenFile file;
  file.authorization_endpoint = "https://accounts.example/auth";
  file.client_id = "id.apps";
  file.scope = "https://www.googleapis.com/auth/calendar";
  EXPECT_EQ(AuthorizationUrl(file, "http://127.0.0.1:5555/", "st", Challenge("v")),
            "https://accounts.example/auth?response_type=code&client_id=id.apps&redirect_uri=http%3A%2F%2F127.0.0.1%"
            "3A5555%2F&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar&state=st&code_challenge=" +
                Challenge("v") + "&code_challenge_method=S256&access_type=offline&prompt=consent");
  // RFC 7636 appendix B.
  EXPECT_EQ(Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  FakeSystem system;
  Pkce pkce = MakePkce(system);
  EXPECT_EQ(pkce.verifier.size(), 43u);
  EXPECT_EQ(pkce.challenge, Challenge(pkce.verifier));
}

TEST_F(LoginTest, ARefusedLoginEndsWithTheServersCode) {
  server_.deny = true;
  const std::string path = files_.Write("x.oauth", server_.TokenFileText(""));
  Error e = Run(path);
  EXPECT_EQ(e.text(), "the authorization server refused the login (access_denied)");
  EXPECT_THAT(Slurp(path), HasSubstr("refresh_token = \n"));  // unchanged
}

TEST_F(LoginTest, NeedsATerminal) {
  terminal_.present = false;
  const std::string path = files_.Write("x.oauth", server_.TokenFileText(""));
  EXPECT_EQ(Run(path).text(), "-login needs a terminal (standard input is none)");
  EXPECT_EQ(server_.TokenRequests(), 0);
}

TEST_F(LoginTest, AMissingFileIsMadeWithGooglesDefaults) {
  // Google's endpoints cannot be reached here: the file is checked up to
  // the questions, which end the login.
  const std::string path = files_.Path("new.oauth");
  EXPECT_EQ(Run(path).text(), "no answer on the terminal");
  EXPECT_EQ(terminal_.shown, "Client ID: \n");
}

}  // namespace
}  // namespace ferrow::oauth
