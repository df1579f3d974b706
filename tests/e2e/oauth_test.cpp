// Runs with -oauth and the -login mode, end to end: the binary against the
// in-process authorization server and a bearer-checking proxy in front of
// the scripted fake server. Every run's output is scanned for the secrets the
// authorization server handed out (and the client secret): none may show.
//   - the access token goes to the server only, never to the feed;
//   - a rotated refresh token is written back (mode 0600), or, where the file
//     cannot be written, the run goes on with a warning;
//   - each token failure ends the run before any request to the server and
//     before the feed is read;
//   - -login through the loopback redirect, driven by the test in place of a
//     browser on a pseudo-terminal, writes a 0600 file; without a terminal
//     it says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ferrow_process.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/bearer_front.h"
#include "tests/e2e/support/fake_caldav.h"
#include "tests/e2e/support/feed_server.h"

namespace ferrow::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The value of key in a token file, "" when absent.
std::string TokenFileValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
  }
  return "";
}

class OAuthRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dav_.ok());
    std::string error;
    ASSERT_TRUE(front_.Start(&error)) << error;
    ASSERT_TRUE(feeds_.Start());
    feeds_.Publish("/team.ics", Feed(TestEvents(3)));
    token_file_ = front_.WriteTokenFile(files_);
  }

  FerrowResult Run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-ics", feeds_.Url("/team.ics"), "-caldav", front_.url(), "-cal", "Work"};
    if (!token_file_.empty()) args.insert(args.end(), {"-oauth", token_file_});
    args.insert(args.end(), extra.begin(), extra.end());
    FerrowResult r = RunFerrow(args);
    ExpectNoSecret(r);
    return r;
  }
  void ExpectNoSecret(const FerrowResult& r) {
    for (const std::string& secret : front_.oauth().Secrets()) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret)));
      EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    }
  }

  FakeCaldav dav_{{"Work"}};
  BearerFront front_{dav_.port(), "user", "password", false};
  FeedServer feeds_;
  TempFiles files_;
  std::string token_file_;
};

TEST_F(OAuthRunTest, TheAccessTokenGoesToTheServerAndNeverToTheFeed) {
  FerrowResult r = Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dav_.Objects("Work").size(), 3u);
  EXPECT_THAT(front_.Refused(), IsEmpty());
  EXPECT_FALSE(dav_.Requests().empty());
  // Every request reached the server with the server's own login (the
  // proxy's), after the proxy took a bearer token.
  for (const FakeRequest& request : dav_.Requests()) EXPECT_THAT(request.Header("Authorization"), StartsWith("Basic "));
  for (const FakeRequest& request : front_.proxy().Requests()) {
    EXPECT_THAT(request.Header("Authorization"), StartsWith("Bearer ya29.access-"));
  }
  ASSERT_FALSE(feeds_.Authorizations().empty());
  EXPECT_THAT(feeds_.Authorizations(), Each(""));
  EXPECT_THAT(Progress(r), Contains("Reading token file: \"" + token_file_ + "\""));
}

TEST_F(OAuthRunTest, ARotatedRefreshTokenIsWrittenBackAt0600) {
  const std::string before = TokenFileValue(Slurp(token_file_), "refresh_token");
  ASSERT_EQ(Run().status, 0);
  const std::string text = Slurp(token_file_);
  const std::string after = TokenFileValue(text, "refresh_token");
  EXPECT_NE(after, before);
  EXPECT_EQ(ModeOf(token_file_), 0600u);
  EXPECT_THAT(text, StartsWith("# test login\n"));  // the rest of the file kept
  // The old one is dead; the next run uses the new one.
  FerrowResult again = Run();
  EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(OAuthRunTest, ARotatedTokenThatCannotBeKeptIsAWarning) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere (the unit test of the warning covers it)";
  // As systemd's LoadCredential= serves it: a folder that cannot be written.
  const std::string dir = std::filesystem::path(token_file_).parent_path().string() + "/credentials";
  std::filesystem::create_directories(dir);
  const std::string served = dir + "/oauth";
  std::filesystem::copy_file(token_file_, served);
  ::chmod(served.c_str(), 0400);
  ::chmod(dir.c_str(), 0500);
  token_file_ = served;
  FerrowResult r = Run();
  ::chmod(dir.c_str(), 0700);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Standard(r), Contains(AllOf(StartsWith("warning: the new refresh token cannot be kept: create " + served +
                                                     ": Permission denied"),
                                          HasSubstr("log in again with -login"))));
  EXPECT_EQ(dav_.Objects("Work").size(), 3u);
}

TEST_F(OAuthRunTest, WithoutATokenTheServerRefusesAndNothingIsWritten) {
  token_file_.clear();  // a run without -oauth sends Basic, which the proxy refuses
  FerrowResult r = Run();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(front_.Refused(), Not(IsEmpty()));
  EXPECT_TRUE(dav_.Objects("Work").empty());
}

TEST(OAuthRefusalTest, AServerEchoingTheTokenShowsItNowhere) {
  OAuthServer oauth;
  ASSERT_TRUE(oauth.Start());
  FakeCaldav dav({"Work"});
  ASSERT_TRUE(dav.ok());
  // Every write is refused with a text that repeats the token it came with.
  dav.SetScript([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method != "PUT") return std::nullopt;
    const std::string token = r.Header("Authorization").substr(std::string("Bearer ").size());
    return FakeReply{403, {}, "token " + token + " may not write here"};
  });
  TempFiles files;
  const std::string token_file = files.Write("t.oauth", oauth.TokenFileText(oauth.IssueRefreshToken()));
  FerrowResult r = RunFerrow({"-ics", files.Write("feed.ics", Feed(TestEvents(2))), "-caldav", dav.url(), "-cal",
                              "Work", "-oauth", token_file});
  EXPECT_EQ(r.status, 1);  // neither the events nor their error events could be written
  std::string shown = r.out + r.err;
  for (const FakeRequest& put : dav.Requests("PUT")) shown += put.body;  // the error events sent
  EXPECT_THAT(shown, HasSubstr("may not write here"));
  for (const std::string& secret : oauth.Secrets()) EXPECT_THAT(shown, Not(HasSubstr(secret)));
}

// Runs for two calendars with one login take turns with the token file: the
// second trades the refresh token the first kept, never the one the first
// traded, which a provider that rotates refresh tokens takes for a stolen
// one (and then revokes the login).
TEST(TokenFileLockTest, RunsSharingATokenFileTakeTurns) {
  OAuthServer oauth;
  oauth.rotate = true;
  oauth.token_delay_ms = 700;  // both runs read the file while the first waits for its answer
  ASSERT_TRUE(oauth.Start());
  FakeCaldav dav({"Work", "Home"});
  ASSERT_TRUE(dav.ok());
  TempFiles files;
  const std::string token_file = files.Write("t.oauth", oauth.TokenFileText(oauth.IssueRefreshToken()));
  ::chmod(token_file.c_str(), 0600);
  const std::string feed = files.Write("feed.ics", Feed(TestEvents(2)));
  FerrowResult runs[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      runs[i] = RunFerrow({"-ics", feed, "-caldav", dav.url(), "-cal", i == 0 ? "Work" : "Home", "-oauth", token_file});
    });
  }
  for (std::thread& t : threads) t.join();
  for (const FerrowResult& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& secret : oauth.Secrets()) EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
  }
  EXPECT_EQ(oauth.TokenRequests(), 2);
  EXPECT_EQ(oauth.RefreshesReused(), 0);
  EXPECT_EQ(dav.Objects("Work").size(), 2u);
  EXPECT_EQ(dav.Objects("Home").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(token_file + ".lock")) << "the last run lets go and removes it";
}

// While another process holds the token file's lock, a run waits up to
// -timeout and then ends before any refresh.
TEST(TokenFileLockTest, ARunWaitsForTheLockThenGivesUp) {
  OAuthServer oauth;
  ASSERT_TRUE(oauth.Start());
  FakeCaldav dav({"Work"});
  ASSERT_TRUE(dav.ok());
  TempFiles files;
  const std::string token_file = files.Write("t.oauth", oauth.TokenFileText(oauth.IssueRefreshToken()));
  ::chmod(token_file.c_str(), 0600);
  const std::string lock_path = token_file + ".lock";
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::vector<std::string> args = {"-ics", files.Write("feed.ics", Feed(TestEvents(1))), "-caldav", dav.url(),
                                         "-cal", "Work", "-oauth", token_file, "-timeout", "1s"};
  FerrowResult r = RunFerrow(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(Progress(r), Contains("…waiting for another run using this token file: \"" + lock_path + "\""));
  EXPECT_THAT(Standard(r), Contains("token file \"" + token_file + "\" is in use by another run: gave up after 1s "
                                    "waiting for \"" + lock_path + "\""));
  EXPECT_EQ(oauth.TokenRequests(), 0);
  EXPECT_TRUE(dav.Requests().empty());
  ::close(held);  // let go: the next run goes through
  r = RunFerrow(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(oauth.TokenRequests(), 1);
}

struct TokenFailure {
  const char* name;
  std::function<void(OAuthServer&, std::string& token_file, const TempFiles&)> arrange;
  std::string fatal;  // a part of the fatal line
};

class TokenFailureRunTest : public OAuthRunTest, public ::testing::WithParamInterface<TokenFailure> {};

TEST_P(TokenFailureRunTest, EndsTheRunBeforeAnyWrite) {
  GetParam().arrange(front_.oauth(), token_file_, files_);
  FerrowResult r = Run();
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(Standard(r).empty()) << r.err;
  EXPECT_THAT(Standard(r).back(), HasSubstr(GetParam().fatal));
  EXPECT_THAT(front_.proxy().Requests(), IsEmpty());  // not even a look at the server
  EXPECT_THAT(feeds_.Authorizations(), IsEmpty());    // nor at the feed
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TokenFailureRunTest,
    ::testing::Values(
        TokenFailure{"Revoked",
                     [](OAuthServer& s, std::string& f, const TempFiles&) {
                       s.Revoke(TokenFileValue(Slurp(f), "refresh_token"));
                     },
                     "the refresh token was refused (invalid_grant): it was revoked, or it expired (Google lets the "
                     "refresh tokens of an app in \"Testing\" live 7 days); log in again with -login"},
        TokenFailure{"WrongClientSecret",
                     [](OAuthServer& s, std::string& f, const TempFiles& files) {
                       f = files.Write("wrong.oauth", Replace(Slurp(f), s.client_secret, "GOCSPX-not-it"));
                     },
                     "the client was refused (invalid_client): check client_id and client_secret"},
        TokenFailure{"TokenEndpointDown", [](OAuthServer& s, std::string&, const TempFiles&) { s.fail_status = 503; },
                     "the token endpoint answered 503 Service Unavailable"},
        TokenFailure{"NotLoggedIn",
                     [](OAuthServer& s, std::string& f, const TempFiles& files) {
                       f = files.Write("new.oauth", s.TokenFileText(""));
                     },
                     "holds no refresh_token: log in first with ferrow -login"},
        TokenFailure{"NoFile",
                     [](OAuthServer&, std::string& f, const TempFiles& files) { f = files.Path("missing.oauth"); },
                     "missing.oauth: No such file or directory"},
        TokenFailure{"Unreadable",
                     [](OAuthServer&, std::string& f, const TempFiles& files) {
                       f = files.Write("bad.oauth", "refresh_token 1//abc\n");
                     },
                     "bad.oauth\": line 1: missing equals"}),
    [](const auto& info) { return std::string(info.param.name); });

// A process on a pseudo-terminal: what it prints is read as it comes, and
// lines are typed in as a user would.
class PtyProcess {
 public:
  ~PtyProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool Start(std::vector<std::string> args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string binary = FERROW_BINARY_DIR "/ferrow";
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return pid_ > 0;
  }
  // Reads until the output holds what, or the process ends, or the deadline.
  bool ReadUntil(const std::string& what, std::chrono::seconds within = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (output_.find(what) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(deadline)) return false;
    }
    return true;
  }
  void Type(const std::string& line) {
    const std::string text = line + "\r";
    (void)!::write(fd_, text.data(), text.size());
  }
  // Reads to the end and returns the exit status (-1 when it did not end).
  int Wait(std::chrono::seconds within = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline && ReadSome(deadline)) {
    }
    int status = 0;
    for (;;) {
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return output_; }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 500))) < 0) return false;
    if ((p.revents & (POLLIN | POLLHUP)) == 0) return true;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;  // the other end is closed: the process ended
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

// GET of an absolute http URL on 127.0.0.1.
httplib::Result Browse(const std::string& address) {
  const size_t host = address.find("//") + 2;
  const size_t colon = address.find(':', host);
  const size_t slash = address.find('/', colon);
  httplib::Client client("127.0.0.1", std::stoi(address.substr(colon + 1, slash - colon - 1)));
  client.set_connection_timeout(5);
  client.set_read_timeout(20);
  return client.Get(address.substr(slash));
}

TEST(LoginModeTest, LogsInThroughTheLoopbackRedirectAndWritesA0600File) {
  OAuthServer oauth;
  ASSERT_TRUE(oauth.Start());
  TempFiles files;
  const std::string path = files.Write("google.oauth", "# for the team calendar\nauthorization_endpoint = " +
                                                           oauth.AuthorizationEndpoint() + "\ntoken_endpoint = " +
                                                           oauth.TokenEndpoint() + "\nscope = calendar\n");
  const std::string empty_path = files.Path("bin");
  std::filesystem::create_directories(empty_path);  // no browser to start here
  PtyProcess login;
  ASSERT_TRUE(login.Start({"ferrow", "-login", path, "-timeout", "60s"},
                          {"PATH=" + empty_path, "HOME=" + files.Path(""), "TERM=dumb"}));
  ASSERT_TRUE(login.ReadUntil("Client ID: ")) << login.output();
  login.Type(oauth.client_id);
  ASSERT_TRUE(login.ReadUntil("Client secret (not shown; empty for none): ")) << login.output();
  login.Type(oauth.client_secret);
  ASSERT_TRUE(login.ReadUntil("Waiting for the browser")) << login.output();

  // The test is the browser: the URL printed, the authorization server's
  // redirect, a forged state first (refused, the login waits on), then the
  // real one.
  const size_t start = login.output().find(oauth.AuthorizationEndpoint() + "?");
  ASSERT_NE(start, std::string::npos) << login.output();
  const std::string authorization = login.output().substr(start, login.output().find_first_of("\r\n", start) - start);
  EXPECT_THAT(authorization, AllOf(HasSubstr("code_challenge_method=S256"), HasSubstr("&state="),
                                   HasSubstr("redirect_uri=http%3A%2F%2F127.0.0.1%3A")));
  httplib::Result consent = Browse(authorization);
  ASSERT_TRUE(consent);
  ASSERT_EQ(consent->status, 302) << consent->body;
  const std::string redirect = consent->get_header_value("Location");
  httplib::Result forged = Browse(redirect.substr(0, redirect.find("state=")) + "state=forged");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 400);
  httplib::Result landing = Browse(redirect);
  ASSERT_TRUE(landing);
  EXPECT_EQ(landing->status, 200);

  EXPECT_EQ(login.Wait(), 0) << login.output();
  EXPECT_THAT(login.output(), HasSubstr("Logged in: the refresh token is kept in \"" + path + "\" (mode 0600)."));
  EXPECT_EQ(ModeOf(path), 0600u);
  const std::string text = Slurp(path);
  EXPECT_THAT(text, StartsWith("# for the team calendar\n"));
  EXPECT_EQ(TokenFileValue(text, "client_id"), oauth.client_id);
  EXPECT_EQ(TokenFileValue(text, "client_secret"), oauth.client_secret);
  EXPECT_THAT(TokenFileValue(text, "refresh_token"), StartsWith("1//refresh-"));
  for (const std::string& secret : oauth.Secrets()) EXPECT_THAT(login.output(), Not(HasSubstr(secret)));

  // The file is what a run needs.
  FakeCaldav dav({"Work"});
  FerrowResult r = RunFerrow({"-ics", files.Write("feed.ics", Feed(TestEvents(1))), "-caldav",
                              "http://127.0.0.1:" + std::to_string(dav.port()) + "/", "-cal", "Work", "-oauth", path});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& secret : oauth.Secrets()) EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
}

TEST(LoginModeTest, NeedsATerminal) {
  TempFiles files;
  const std::string path = files.Write("x.oauth", "client_id = c\n");
  FerrowResult r = RunFerrow({"-login", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(Standard(r), Contains("-login needs a terminal (standard input is none)"));
  EXPECT_EQ(Slurp(path), "client_id = c\n");
}

}  // namespace
}  // namespace ferrow::testing
