#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_config.h"
#include "platform/http/fake_transport.h"
#include "platform/system/fake_system.h"
#include "platform/text/ascii.h"
#include "platform/text/digest.h"
#include "source/calendar_source.h"
#include "source/error_event.h"
#include "source/source_calendar.h"
#include "tests/support/case_name.h"
#include "tests/platform/http/local_server.h"
#include "tests/support/temp_files.h"
#include "tests/support/capture.h"

namespace ferrow::source {
namespace {

using http::Answer;
using http::FakeTransport;
using testing::ClosedPort;
using testing::LocalServer;
using testing::TempFiles;
using Kind = SourceStream::Kind;
using ferrow::testing::CapturedLog;

constexpr char kFeed[] =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//test//EN\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:one\r\nSUMMARY:First\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\n"
    "BEGIN:VTODO\r\nUID:todo\r\nBEGIN:VEVENT\r\nUID:deep\r\nEND:VEVENT\r\nEND:VTODO\r\n"
    "BEGIN:VEVENT\r\nUID:two\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:three\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";


std::string Value(const ical::Component& c, std::string_view name) {
  const ical::Property* p = c.Prop(name);
  return p == nullptr ? "<absent>" : std::string(p->value());
}

// Every text of a source step a reader could see: the log, the errors and
// every property of every event.
std::string Everything(CapturedLog& log, const SourceCalendar& source) {
  std::string all = log.Text();
  for (const Error& e : source.errors) all += e.text() + "\n";
  for (const auto& event : source.events) {
    for (const ical::Property& p : event->props()) {
      all += std::string(p.name()) + ":" + std::string(p.value()) + "\n";
    }
  }
  return all;
}

// --- CalendarSource on local paths (FakeSystem) ---

struct PathCase {
  std::string ics;
  std::string error;  // "" when the file is read
  std::string read;   // the path read
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.ics; }

class LocalPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(LocalPathTest, ReadsTheDecodedPathOrFails) {
  const PathCase& c = GetParam();
  FakeSystem system;
  FakeTransport transport;
  if (!c.read.empty()) system.files.insert_or_assign(c.read, std::string(kFeed));
  Result<SourceStream> r = CalendarSource(system, transport, ReadIcsValue(c.ics));
  if (!c.error.empty()) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
  } else {
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r.value().kind, Kind::kBytes);
    EXPECT_EQ(*r.value().bytes, kFeed);
  }
  EXPECT_TRUE(transport.requests.empty());
}

const LocalPathTest::ParamType kCasesLocalPathTestRows[] = {
    PathCase{"feed.ics", "", "feed.ics"}, PathCase{"cal%20one.ics", "", "cal one.ics"},
    PathCase{"feed.ics?query=1", "", "feed.ics"}, PathCase{"feed.ics#fragment", "", "feed.ics"},
    PathCase{"/srv/feed.ics?x#y", "", "/srv/feed.ics"}, PathCase{"~/x.ics", "", "~/x.ics"},
    PathCase{"//a/b.ics", "", "/b.ics"}, PathCase{"./a:b.ics", "", "./a:b.ics"},
    PathCase{"a:b.ics", R"(unsupported URI: "a:b.ics")", ""},
    PathCase{"file:///x.ics", R"(unsupported URI: "file:///x.ics")", ""},
    PathCase{"FILE:x.ics", R"(unsupported URI: "FILE:x.ics")", ""},
    PathCase{"ftp://u:s3cret@h/x.ics", R"(unsupported URI: "ftp://h/x.ics")", ""},
    PathCase{"100%.ics", R"(parse "100%.ics": invalid URL escape "%.i")", ""},
    PathCase{"missing.ics", "open missing.ics: No such file or directory", ""}};

INSTANTIATE_TEST_SUITE_P(Cases, LocalPathTest, ::testing::ValuesIn(kCasesLocalPathTestRows),
    CaseNames([](const PathCase& c) { return c.ics; }));

TEST(CalendarSourceTest, EmptyTextIsStandardInputUnread) {
  FakeSystem system;
  system.stdin_content = Error::Of("must not be read here");
  FakeTransport transport;
  Result<SourceStream> r = CalendarSource(system, transport, ReadIcsValue(""));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().kind, Kind::kStdin);
  EXPECT_EQ(r.value().bytes, nullptr);
}

TEST(CalendarSourceTest, ZeroByteFileIsNoStreamAndNoError) {
  FakeSystem system;
  system.files.insert_or_assign("empty.ics", std::string());
  FakeTransport transport;
  Result<SourceStream> r = CalendarSource(system, transport, ReadIcsValue("empty.ics"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().kind, Kind::kNone);
}

TEST(CalendarSourceTest, UrlIsFetchedWithOnePlainGet) {
  FakeSystem system;
  FakeTransport transport;
  transport.Push(Answer(200, kFeed));
  Result<SourceStream> r = CalendarSource(system, transport,
      ReadIcsValue("HTTPS://user:pw@Example.org/cal/feed.ics?k=v"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r.value().kind, Kind::kBytes);
  EXPECT_EQ(*r.value().bytes, kFeed);
  ASSERT_EQ(transport.requests.size(), 1u);
  const http::Request& req = transport.requests[0];
  EXPECT_EQ(req.method, "GET");
  // The real credentials go with the request.
  EXPECT_EQ(req.url, "https://user:pw@Example.org/cal/feed.ics?k=v");
  EXPECT_TRUE(req.headers.empty());
  EXPECT_TRUE(req.body.empty());
}

TEST(CalendarSourceTest, ConditionalGetFromTheValidators) {
  struct Case {
    std::string name;
    FeedValidators ask;
    bool asked;  // the validators are handed in
    http::Response answer;
    http::Headers want_headers;
    Kind want_kind;  // when the answer reads
    std::string want_error;
  };
  const http::Headers validators = {{"ETag", "\"v2\""}, {"Last-Modified", "Wed, 02 Apr 2025 10:00:00 GMT"}};
  const std::vector<Case> cases = {
      {"304 to both", {"\"v1\"", "Tue, 01 Apr 2025 10:00:00 GMT"}, true, Answer(304),
       {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", "Tue, 01 Apr 2025 10:00:00 GMT"}}, Kind::kNotModified, ""},
      {"304 to the tag alone", {"W/\"v1\"", ""}, true, Answer(304), {{"If-None-Match", "W/\"v1\""}},
       Kind::kNotModified, ""},
      {"changed", {"\"v1\"", ""}, true, Answer(200, kFeed, validators), {{"If-None-Match", "\"v1\""}}, Kind::kBytes,
       ""},
      {"nothing to ask with", {"", ""}, true, Answer(304), {}, Kind::kNone, "http/304 Not Modified"},
      {"not asked", {}, false, Answer(304), {}, Kind::kNone, "http/304 Not Modified"},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    FakeTransport transport;
    transport.Push(c.answer);
    Result<SourceStream> r =
        CalendarSource(system, transport, ReadIcsValue("https://h/f.ics"), c.asked ? &c.ask : nullptr);
    ASSERT_EQ(transport.requests.size(), 1u) << c.name;
    ASSERT_EQ(transport.requests[0].headers.size(), c.want_headers.size()) << c.name;
    for (size_t i = 0; i < c.want_headers.size(); ++i) {
      EXPECT_EQ(transport.requests[0].headers[i].name, c.want_headers[i].name) << c.name;
      EXPECT_EQ(transport.requests[0].headers[i].value, c.want_headers[i].value) << c.name;
    }
    if (!c.want_error.empty()) {
      EXPECT_EQ(r.ok() ? "" : r.error().text(), c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r.value().kind, c.want_kind) << c.name;
    if (c.want_kind == Kind::kBytes) {
      EXPECT_EQ(r.value().etag, "\"v2\"");
      EXPECT_EQ(r.value().last_modified, "Wed, 02 Apr 2025 10:00:00 GMT");
    }
  }
}

TEST(CalendarSourceTest, StandardInputIsReadWholeWhenAskedFor) {
  FakeSystem system;
  system.stdin_content = std::string(kFeed);
  FakeTransport transport;
  Result<SourceStream> r = ReadWhole(system, CalendarSource(system, transport, ReadIcsValue("")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().kind, Kind::kBytes);
  EXPECT_EQ(*r.value().bytes, kFeed);
  system.stdin_content = Error::Of("broken pipe");
  EXPECT_EQ(ReadWhole(system, CalendarSource(system, transport, ReadIcsValue(""))).error().text(), "broken pipe");
}

TEST(CalendarSourceTest, AnswersBecomeStreamsNothingOrErrors) {
  struct {
    Result<http::Response> answer;
    Kind kind;
    std::string error;
  } cases[] = {
      {Answer(200, "x"), Kind::kBytes, ""},
      {Answer(200), Kind::kNone, ""},
      {Answer(204), Kind::kNone, ""},
      {Answer(299, "x"), Kind::kBytes, ""},
      {Answer(300, "x"), Kind::kNone, "http/300 Multiple Choices"},
      {Answer(404, "not here"), Kind::kNone, "http/404 Not Found"},
      {Answer(599), Kind::kNone, "http/599 "},
      {Error::Of(R"(Get "https://h/f": refused)"), Kind::kNone, R"(Get "https://h/f": refused)"},
  };
  for (auto& c : cases) {
    FakeSystem system;
    FakeTransport transport;
    transport.Push(c.answer);
    Result<SourceStream> r = CalendarSource(system, transport, ReadIcsValue("https://h/f"));
    EXPECT_EQ(r.error().text(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(r.value().kind, c.kind);
    }
  }
}

// The feed's login: from the URL (left in it, for the client), else from
// the netrc machine entry of its host and port, never from the default
// entry; a refusal says which it was.
TEST(CalendarSourceTest, LoginFromNetrcByHostAndPortAndTheRefusalSaysWhence) {
  Result<netrc::Netrc> n = netrc::Parse(
      "machine feeds.example.org:8443 login al password pw\n"
      "default login any password anypw\n");
  ASSERT_TRUE(n.ok());
  struct {
    std::string ics;
    std::string login;  // "user:password" of the request, "" for none
    std::string refusal;
  } cases[] = {
      {"https://feeds.example.org:8443/team.ics", "al:pw",
       R"(source calendar "https://feeds.example.org:8443/team.ics": 401 Unauthorized )"
       R"((credentials for "feeds.example.org:8443" from netrc were sent))"},
      {"webcals://feeds.example.org:8443/team.ics", "al:pw",
       R"(source calendar "webcals://feeds.example.org:8443/team.ics": 401 Unauthorized )"
       R"((credentials for "feeds.example.org:8443" from netrc were sent))"},
      {"https://feeds.example.org/team.ics", "",
       R"(source calendar "https://feeds.example.org/team.ics": 401 Unauthorized )"
       R"((no credentials for "feeds.example.org" in netrc))"},
      {"https://me:secret@feeds.example.org:8443/team.ics", "",
       R"(source calendar "https://feeds.example.org:8443/team.ics": 401 Unauthorized )"
       R"((credentials from the URL were sent))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ics);
    FakeSystem system;
    FakeTransport transport;
    transport.Push(Answer(401));
    transport.Push(Answer(403));
    const IcsValue ics = ReadIcsValue(c.ics, n.value());
    EXPECT_EQ(CalendarSource(system, transport, ics).error().text(), c.refusal);
    std::string forbidden = c.refusal;
    forbidden.replace(forbidden.find("401 Unauthorized"), 16, "403 Forbidden");
    EXPECT_EQ(CalendarSource(system, transport, ics).error().text(), forbidden);
    ASSERT_EQ(transport.requests.size(), 2u);
    const std::optional<http::Login>& login = transport.requests[0].login;
    EXPECT_EQ(login ? login->user + ":" + login->password : "", c.login);
  }
}

TEST(CalendarSourceTest, StatusWinsOverABrokenBody) {
  auto broken = [](int status) {
    http::Response r = Answer(status, "short");
    r.body_error = Error::Of(R"(Get "https://h/f": transfer closed with 95 bytes remaining to read)");
    return r;
  };
  FakeSystem system;
  FakeTransport transport;
  transport.Push(broken(404));
  transport.Push(broken(200));
  EXPECT_EQ(CalendarSource(system, transport, ReadIcsValue("https://h/f")).error().text(), "http/404 Not Found");
  EXPECT_EQ(CalendarSource(system, transport, ReadIcsValue("https://h/f")).error().text(),
            R"(Get "https://h/f": transfer closed with 95 bytes remaining to read)");
}

// --- CalendarSource on real files ---

TEST(CalendarSourceFilesTest, ReadsRealFiles) {
  TempFiles dir;
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path base = dir.path();
  std::ofstream(base / "cal one.ics") << kFeed;
  std::ofstream(base / "empty.ics");
  std::filesystem::create_directory(base / "folder.ics");
  std::filesystem::create_directory(base / "~");
  std::ofstream(base / "~" / "x.ics") << kFeed;
  FakeTransport transport;
  System& system = RealSystem();

  Result<SourceStream> r = CalendarSource(system, transport, ReadIcsValue(base.string() + "/cal%20one.ics?q#f"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r.value().kind, Kind::kBytes);
  EXPECT_EQ(*r.value().bytes, kFeed);

  r = CalendarSource(system, transport, ReadIcsValue(base.string() + "/empty.ics"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().kind, Kind::kNone);

  r = CalendarSource(system, transport, ReadIcsValue(base.string() + "/folder.ics"));
  EXPECT_EQ(r.error().text(), "read " + base.string() + "/folder.ics: Is a directory");

  r = CalendarSource(system, transport, ReadIcsValue(base.string() + "/missing.ics"));
  EXPECT_EQ(r.error().text(), "open " + base.string() + "/missing.ics: No such file or directory");

  // "~/" is a folder named "~" under the working directory.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(base);
  r = CalendarSource(system, transport, ReadIcsValue("~/x.ics"));
  std::filesystem::current_path(before);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().kind, Kind::kBytes);
}

// --- CalendarSource against local servers ---

class CalendarSourceHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    server_ = std::make_unique<LocalServer>();
    client_ = http::NewCurlTransport();
  }
  void TearDown() override {
    client_.reset();  // closes the kept-alive connection, so the server stops at once
    server_.reset();
  }

  std::unique_ptr<LocalServer> server_;
  std::unique_ptr<http::Transport> client_;
};

TEST_F(CalendarSourceHttpTest, FetchesTheFeed) {
  httplib::Server& s = server_->server();
  s.Get("/feed.ics", [](const httplib::Request&, httplib::Response& res) { res.set_content(kFeed, "text/calendar"); });
  s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/calendar"); });
  s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (res.status != 204) res.set_content("a body that is read and dropped", "text/plain");
  });
  s.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    res.set_redirect(n == 0 ? "/feed.ics" : "/r/" + std::to_string(n - 1), n % 2 ? 301 : 302);
  });
  s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(testing::Gzip("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"), "text/calendar");
  });
  ASSERT_TRUE(server_->Start());

  struct {
    std::string path;
    Kind kind;
    std::string body;
    std::string error;
  } cases[] = {
      {"/feed.ics", Kind::kBytes, kFeed, ""},
      {"/empty", Kind::kNone, "", ""},
      {"/status/204", Kind::kNone, "", ""},
      {"/status/404", Kind::kNone, "", "http/404 Not Found"},
      {"/status/599", Kind::kNone, "", "http/599 "},
      {"/r/5", Kind::kBytes, kFeed, ""},
      // Named as the feed is shown (the ics value's scheme, host, no token of a path).
      {"/r/20", Kind::kNone, "", "Get \"SCHEME://127.0.0.1:" + std::to_string(server_->port()) +
                                     "/…\": stopped after 10 redirects"},
      {"/gzip", Kind::kBytes, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", ""},
  };
  FakeSystem system;
  for (const char* scheme : {"http", "webcal", "WebCal"}) {
    for (const auto& c : cases) {
      Result<SourceStream> r = CalendarSource(system, *client_, ReadIcsValue(server_->Url(c.path, scheme)));
      std::string error = c.error;
      if (error.find("SCHEME") != std::string::npos) error.replace(error.find("SCHEME"), 6, ToLower(scheme));
      EXPECT_EQ(r.error().text(), error) << scheme << " " << c.path;
      if (!c.error.empty()) continue;
      EXPECT_EQ(r.value().kind, c.kind) << scheme << " " << c.path;
      if (c.kind == Kind::kBytes) {
        EXPECT_EQ(*r.value().bytes, c.body) << scheme << " " << c.path;
      }
    }
  }
}

TEST_F(CalendarSourceHttpTest, WebcalsIsHttpsWithTheTrustedAuthorities) {
  TempFiles dir;
  ASSERT_TRUE(dir.ok());
  if (!testing::MakeCertificateAuthority(dir.path())) GTEST_SKIP() << "openssl cannot make a CA here";
  std::unique_ptr<httplib::Server> tls = testing::FeedTlsServer(dir.path(), "/feed.ics", kFeed);
  ASSERT_NE(tls, nullptr);
  server_ = std::make_unique<LocalServer>(std::move(tls));
  ASSERT_TRUE(server_->Start());
  FakeSystem system;
  system.env["SSL_CERT_FILE"] = (dir.path() / "ca.pem").string();
  client_ = http::NewCurlTransport(http::TrustStoreFromEnvironment(system));

  Result<SourceStream> r = CalendarSource(system, *client_, ReadIcsValue(server_->Url("/feed.ics", "webcals")));
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r.value().kind, Kind::kBytes);
  EXPECT_EQ(*r.value().bytes, kFeed);
  // webcal is plain http, which a TLS server does not answer.
  r = CalendarSource(system, *client_, ReadIcsValue(server_->Url("/feed.ics", "webcal")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("Get \"" + server_->Url("/feed.ics", "webcal") + "\": ", 0), 0u) << r.error().text();
}

TEST_F(CalendarSourceHttpTest, RefusedConnectionAndUntrustedCertificateAreErrors) {
  FakeSystem system;
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/feed.ics";
  Result<SourceStream> r = CalendarSource(system, *client_, ReadIcsValue(refused));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("Get \"" + refused + "\": ", 0), 0u) << r.error().text();

  TempFiles dir;
  ASSERT_TRUE(dir.ok());
  if (!testing::MakeSelfSignedCertificate(dir.path())) GTEST_SKIP() << "openssl cannot make a certificate here";
  std::unique_ptr<httplib::Server> tls = testing::FeedTlsServer(dir.path(), "/feed.ics", kFeed);
  ASSERT_NE(tls, nullptr);
  server_ = std::make_unique<LocalServer>(std::move(tls));
  ASSERT_TRUE(server_->Start());
  const std::string url = server_->Url("/feed.ics", "https");
  r = CalendarSource(system, *client_, ReadIcsValue(url));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("Get \"" + url + "\": ", 0), 0u) << r.error().text();
}

// --- decoding and the source-error event ---

TEST(DecodeSourceTest, KeepsTheEventsDirectlyUnderTheCalendar) {
  FakeSystem system;
  system.files.insert_or_assign("feed.ics", std::string(kFeed));
  FakeTransport transport;
  CapturedLog log("ferrow: ", &system);
  SourceCalendar source = ReadSourceCalendar(system, transport, log.logger(), log.logger(),
      ReadIcsValue("feed.ics"));
  EXPECT_TRUE(source.errors.empty());
  ASSERT_EQ(source.events.size(), 3u);
  EXPECT_EQ(Value(*source.events[0], "UID"), "one");
  EXPECT_EQ(Value(*source.events[1], "UID"), "two");
  EXPECT_EQ(Value(*source.events[2], "UID"), "three");
  // The events are the calendar's own components, nested ones included.
  ASSERT_NE(source.calendar, nullptr);
  EXPECT_EQ(source.events[0], source.calendar->children()[1]);
  EXPECT_EQ(source.events[0]->children().size(), 1u);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{R"(Reading source calendar (ics): "feed.ics")", "…read events: 3"}));
}

// A byte-order mark and a bad line cost nothing but that line, which the
// standard logger names.
TEST(DecodeSourceTest, DroppedLinesAreLoggedAndTheRestIsRead) {
  FakeSystem system;
  system.files.insert_or_assign("feed.ics", std::string(
      "\xef\xbb\xbf" "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:one\r\nno colon here\r\n"
      "SUMMARY;X=\"a\"b:bad quoting\r\nSUMMARY:kept\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:two\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n"));
  FakeTransport transport;
  CapturedLog progress("ferrow: ", &system);
  CapturedLog standard("ferrow: ", &system);
  SourceCalendar source = ReadSourceCalendar(system, transport, progress.logger(), standard.logger(),
      ReadIcsValue("feed.ics"));
  EXPECT_TRUE(source.errors.empty());
  ASSERT_EQ(source.events.size(), 2u);
  EXPECT_EQ(Value(*source.events[0], "SUMMARY"), "kept");
  EXPECT_EQ(source.events[0]->props().size(), 2u);
  EXPECT_EQ(standard.Messages(),
            (std::vector<std::string>{
                "ical: line 5 dropped: ical: malformed content line: missing colon",
                "ical: line 6 dropped: ical: unexpected character 'b' after decoding param value"}));
  EXPECT_EQ(progress.Messages(),
            (std::vector<std::string>{R"(Reading source calendar (ics): "feed.ics")", "…read events: 2"}));
}

TEST(DecodeSourceTest, CalendarWithoutEvents) {
  FakeSystem system;
  system.stdin_content = std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
  FakeTransport transport;
  CapturedLog log("ferrow: ", &system);
  SourceCalendar source = ReadSourceCalendar(system, transport, log.logger(), log.logger(), ReadIcsValue(""));
  EXPECT_TRUE(source.errors.empty());
  EXPECT_TRUE(source.events.empty());
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{R"(Reading source calendar (ics): "")", "…read events: 0"}));
}

struct ErrorEventCase {
  std::string name;
  std::string ics;
  std::string stdin_content;
  std::string file_content;
  std::string error;
};

void PrintTo(const ErrorEventCase& c, std::ostream* os) { *os << c.name; }

class SourceErrorEventTest : public ::testing::TestWithParam<ErrorEventCase> {};

TEST_P(SourceErrorEventTest, StandsInForTheFeed) {
  const ErrorEventCase& c = GetParam();
  FakeSystem system;
  system.now = std::chrono::system_clock::from_time_t(1735830245) + std::chrono::milliseconds(750);
  system.stdin_content = c.stdin_content;
  system.files.insert_or_assign("bad.ics", c.file_content);
  FakeTransport transport;
  transport.On("GET", "https://example.org/feed.ics", Answer(404, "gone"));
  transport.On("GET", "https://example.org/empty.ics", Answer(200));
  transport.On("GET", "https://example.org/none.ics", Answer(204));
  CapturedLog log("ferrow: ", &system);

  SourceCalendar source = ReadSourceCalendar(system, transport, log.logger(), log.logger(),
      ReadIcsValue(c.ics));

  ASSERT_EQ(source.errors.size(), 1u);
  EXPECT_EQ(source.errors[0].text(), c.error);
  ASSERT_EQ(source.events.size(), 1u);
  const ical::Component& event = *source.events[0];
  EXPECT_EQ(event.name(), "VEVENT");
  EXPECT_TRUE(event.children().empty());
  std::vector<std::string> names;
  for (const ical::Property& p : event.props()) {
    names.emplace_back(p.name());
    // URL and SEQUENCE in their own types: a server refuses them as TEXT.
    EXPECT_TRUE(p.params().empty()) << p.name();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CREATED", "DESCRIPTION", "DTEND", "DTSTAMP", "DTSTART", "LAST-MODIFIED",
                                             "SEQUENCE", "SUMMARY", "UID", "URL"}));
  EXPECT_EQ(ical::GetText(event, "UID").value(), std::string(kErrorEventUidPrefix) + "-feed-" + HexDigest(c.ics));
  EXPECT_EQ(ical::GetText(event, "SUMMARY").value(), "Ferrow: Source calendar errors");
  EXPECT_EQ(ical::GetText(event, "DESCRIPTION").value(), "Read errors:\n" + c.error);
  EXPECT_EQ(Value(event, "URL"), c.ics);
  EXPECT_EQ(Value(event, "SEQUENCE"), "0");
  EXPECT_EQ(Value(event, "DTSTART"), "20250102T150405Z");
  EXPECT_EQ(Value(event, "CREATED"), "20250102T150405Z");
  EXPECT_EQ(Value(event, "LAST-MODIFIED"), "20250102T150405Z");
  EXPECT_EQ(Value(event, "DTSTAMP"), "20250102T150405Z");
  EXPECT_EQ(Value(event, "DTEND"), "20250102T150905Z");
  const auto start = ical::GetDateTime(event, "DTSTART", cctz::utc_time_zone());
  const auto end = ical::GetDateTime(event, "DTEND", cctz::utc_time_zone());
  EXPECT_EQ(end.value().instant - start.value().instant, std::chrono::seconds(300));

  const std::vector<std::string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "…encountered calendar errors, appending error event");
  EXPECT_EQ(lines[2], "…read events: 1");
}

const SourceErrorEventTest::ParamType kCasesSourceErrorEventTestRows[] = {
    ErrorEventCase{"EmptyStdin", "", "", "", "source calendar is empty"},
    ErrorEventCase{"EmptyFile", "bad.ics", "", "", "source calendar is empty"},
    ErrorEventCase{"EmptyBody", "https://example.org/empty.ics", "", "", "source calendar is empty"},
    ErrorEventCase{"NoContent", "https://example.org/none.ics", "", "", "source calendar is empty"},
    ErrorEventCase{"OneLineFeed", "", "\r\n", "", "EOF"},
    ErrorEventCase{"NotFound", "https://example.org/feed.ics", "", "", "http/404 Not Found"},
    ErrorEventCase{"MismatchedEnd", "bad.ics", "",
                   "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VTODO\r\n"
                   "END:VCALENDAR\r\n",
                   "ical: malformed component: expected END property for \"VEVENT\", got \"VTODO\""},
    ErrorEventCase{"CutOff", "bad.ics", "", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\n",
                   "EOF"},
    ErrorEventCase{"ParseError", "100%.ics", "", "", R"(parse "100%.ics": invalid URL escape "%.i")"}};

INSTANTIATE_TEST_SUITE_P(Cases, SourceErrorEventTest, ::testing::ValuesIn(kCasesSourceErrorEventTestRows),
    RowName);

// --- a feed that suddenly holds no events ---

TEST(EmptyFeedTest, KeepsTheCalendarsEventsOnlyWhenTheFeedSuddenlyHasNone) {
  const std::string error_uid = std::string(kErrorEventUidPrefix) + "-feed-" + HexDigest("feed.ics");
  const std::string empty_feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";
  const std::string one_event = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  struct Case {
    std::string name;
    std::string feed;  // "" for an unreadable one
    size_t kept_events;  // stored objects that are no error events of earlier runs
    std::string error;   // the source error the guard adds; "" for none
  } cases[] = {
      {"no events, two stored", empty_feed, 2, "source calendar has no events; 2 existing events kept"},
      {"no events, one stored", empty_feed, 1, "source calendar has no events; 1 existing events kept"},
      {"nothing stored but error events, or nothing at all", empty_feed, 0, ""},
      {"the feed has an event", one_event, 2, ""},
      {"the feed is unreadable: its own error stands", "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.files.insert_or_assign("feed.ics", c.feed.empty() ? Result<std::string>(Error::Of("read feed.ics: EIO")) : c.feed);
    FakeTransport transport;
    CapturedLog log("ferrow: ", &system);
    SourceCalendar feed = ReadSourceCalendar(system, transport, log.logger(), log.logger(),
        ReadIcsValue("feed.ics"));
    const SourceCalendar before = feed;
    const size_t lines_before = log.Messages().size();

    bool kept = KeepEventsFromAnEmptyFeed(feed, c.kept_events, system, log.logger(), ReadIcsValue("feed.ics"));

    EXPECT_EQ(kept, !c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(feed.events, before.events);
      EXPECT_EQ(feed.errors.size(), before.errors.size());
      EXPECT_EQ(log.Messages().size(), lines_before);
      continue;
    }
    ASSERT_EQ(feed.errors.size(), 1u);
    EXPECT_EQ(feed.errors[0].text(), c.error);
    ASSERT_EQ(feed.events.size(), 1u);
    EXPECT_EQ(ical::GetText(*feed.events[0], "UID").value(), error_uid);
    EXPECT_EQ(ical::GetText(*feed.events[0], "DESCRIPTION").value(), "Read errors:\n" + c.error);
    EXPECT_EQ(log.Messages().back(), "…encountered calendar errors, appending error event");
  }
}

// The same feed failing again gives the same UID, whenever it fails: the
// calendar keeps one error event for it.
TEST(SourceErrorEventUid, TwoFailingRunsGiveOneUid) {
  const std::vector<Error> errors{Error::Of("EOF")};
  const auto now = std::chrono::system_clock::from_time_t(1735830245);
  auto first = MakeSourceErrorEvent(now, "feed.ics", "feed.ics", errors);
  auto second = MakeSourceErrorEvent(now + std::chrono::hours(1), "feed.ics", "feed.ics", errors);
  auto other_feed = MakeSourceErrorEvent(now, "other.ics", "other.ics", errors);
  const std::string a = ical::GetText(*first, "UID").value();
  EXPECT_EQ(a, ical::GetText(*second, "UID").value());
  EXPECT_NE(a, ical::GetText(*other_feed, "UID").value());
  EXPECT_EQ(a, std::string(kErrorEventUidPrefix) + "-feed-" + HexDigest("feed.ics"));
  // A new password for the same address keeps the event.
  EXPECT_EQ(ical::GetText(*MakeSourceErrorEvent(now, "https://u:a@h/x.ics", "https://h/x.ics", errors), "UID").value(),
            ical::GetText(*MakeSourceErrorEvent(now, "https://u:b@h/x.ics", "https://h/x.ics", errors), "UID").value());
}

// A named mirror's source-error event carries its name in UID and title, so
// that two mirrors' error events never replace each other.
TEST(SourceErrorEventUid, NamedMirrorsNameIsInTheUidAndTheTitle) {
  const std::vector<Error> errors{Error::Of("EOF")};
  auto club = MakeSourceErrorEvent(std::chrono::system_clock::time_point(), "feed.ics", "feed.ics", errors, "club");
  auto school = MakeSourceErrorEvent(std::chrono::system_clock::time_point(), "feed.ics", "feed.ics", errors, "school");
  EXPECT_EQ(ical::GetText(*club, "UID").value(), std::string(kErrorEventUidPrefix) + "(club)-feed-" + HexDigest("feed.ics"));
  EXPECT_NE(ical::GetText(*club, "UID").value(), ical::GetText(*school, "UID").value());
  EXPECT_EQ(ical::GetText(*club, "SUMMARY").value(), "Ferrow (club): Source calendar errors");
}

// The URL is a URI, written as it is, not escaped as text.
TEST(SourceErrorEventUid, IcsValueIsWrittenAsAUri) {
  auto event =
      MakeSourceErrorEvent(std::chrono::system_clock::time_point(), "a,b;c.ics", "a,b;c.ics", {Error::Of("x")});
  EXPECT_EQ(Value(*event, "UID"), std::string(kErrorEventUidPrefix) + "-feed-" + HexDigest("a,b;c.ics"));
  EXPECT_EQ(Value(*event, "URL"), "a,b;c.ics");
}

// A private feed's address carries its secret in its path or its query: the
// error event that every reader of the calendar sees, and every line, show
// it as scheme, host and file name only, however the feed fails.
TEST(SourceErrorEventUid, APrivateAddressIsShownWithoutItsSecret) {
  const std::string address =
      "https://calendar.example.com/calendar/ical/team%40example.com/private-0a1b2c3d/basic.ics?token=t0k3n";
  const std::string shown = "https://calendar.example.com/…/basic.ics";
  const std::pair<std::string, Result<http::Response>> answers[] = {
      {"404", Answer(404, "no such calendar: " + address)},
      {"401", Answer(401)},
      {"empty", Answer(200)},
      {"undecodable", Answer(200, "BEGIN:VCALENDAR\r\n")},
      {"failed request", Error::Of("Get \"" + shown + "\": Couldn't connect to server")},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    FakeSystem system;
    FakeTransport transport;
    transport.Push(answer);
    CapturedLog log("ferrow: ", &system);
    const IcsValue ics = ReadIcsValue(address);
    EXPECT_EQ(ics.shown, shown);
    SourceCalendar source = ReadSourceCalendar(system, transport, log.logger(), log.logger(), ics);
    ASSERT_EQ(transport.requests.size(), 1u);
    EXPECT_EQ(transport.requests[0].url, address) << "the request goes to the whole address";
    EXPECT_EQ(transport.requests[0].shown_url, shown) << "and its failures name it as shown";
    ASSERT_EQ(source.events.size(), 1u);
    const ical::Component& event = *source.events[0];
    EXPECT_EQ(Value(event, "UID"), std::string(kErrorEventUidPrefix) + "-feed-" + HexDigest(address));
    EXPECT_EQ(Value(event, "URL"), shown);
    std::string all = Value(event, "UID") + Value(event, "URL") + ical::GetText(event, "DESCRIPTION").value();
    for (const std::string& line : log.Messages()) all += line;
    EXPECT_THAT(all, ::testing::HasSubstr(shown));
    for (const char* secret : {"0a1b2c3d", "t0k3n", "team%40"}) EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr(secret)));
  }
}

// --- no password in the clear ---

TEST(SourceRedactionTest, NoOutputOrPropertyShowsThePassword) {
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto server = std::make_unique<LocalServer>();
  std::string authorization;
  server->server().Get("/feed.ics", [&](const httplib::Request& req, httplib::Response& res) {
    authorization = req.get_header_value("Authorization");
    res.status = 404;
  });
  ASSERT_TRUE(server->Start());
  const std::string port = std::to_string(server->port());
  auto client = http::NewCurlTransport();

  const std::string cases[] = {
      "http://alice:s3cret@127.0.0.1:" + port + "/feed.ics",                        // 404
      "http://alice:s3cret@127.0.0.1:" + std::to_string(ClosedPort()) + "/x.ics",  // refused
      "https://alice:s3cret@127.0.0.1:port/x.ics",                                 // parse error
      "ftp://alice:s3cret@127.0.0.1/x.ics",                                        // unsupported
  };
  for (const std::string& ics : cases) {
    FakeSystem system;
    CapturedLog log("ferrow: ", &system);
    SourceCalendar source = ReadSourceCalendar(system, *client, log.logger(), log.logger(), ReadIcsValue(ics));
    ASSERT_EQ(source.events.size(), 1u) << ics;
    const std::string all = Everything(log, source);
    EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
    EXPECT_NE(all.find("127.0.0.1"), std::string::npos) << all;
  }
  // The request itself carried the real credentials.
  EXPECT_EQ(authorization, "Basic YWxpY2U6czNjcmV0");  // alice:s3cret
  client.reset();
}

}  // namespace
}  // namespace ferrow::source
