#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "build_config.h"
#include "platform/http/auth.h"
#include "platform/http/curl_call.h"
#include "platform/http/fake_transport.h"
#include "platform/system/fake_system.h"
#include "tests/platform/http/digest_gate.h"
#include "tests/platform/http/local_server.h"
#include "tests/support/temp_files.h"
#include "tests/support/case_name.h"

namespace ferrow::http {
namespace {

using testing::ClosedPort;
using testing::DigestGate;
using testing::Gzip;
using testing::LocalServer;
using testing::RawServer;
using testing::SocketServer;
using testing::TempFiles;

// What a server saw of one request.
struct Seen {
  std::string method, path, body, authorization, user_agent, content_length, transfer_encoding, expect;
  int remote_port = 0;
};

// Records every request its handlers pass it; handlers run on the server's
// threads.
class Recorder {
 public:
  void Add(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(Seen{req.method, req.path, req.body, req.get_header_value("Authorization"),
                         req.get_header_value("User-Agent"), req.get_header_value("Content-Length"),
                         req.get_header_value("Transfer-Encoding"), req.get_header_value("Expect"), req.remote_port});
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback requests never go through a proxy of the environment.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    client_ = NewCurlTransport();
  }

  Result<Response> Get(const std::string& url) { return client_->Do(Request{"GET", url, {}, {}}); }

  // A server that lives until the end of the test, stopped after the client
  // has closed its kept-alive connections (so the stop does not wait for
  // them to time out).
  LocalServer& NewServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>()) {
    servers_.push_back(std::make_unique<LocalServer>(std::move(server)));
    return *servers_.back();
  }

  std::vector<std::unique_ptr<LocalServer>> servers_;
  std::unique_ptr<Transport> client_;
};

constexpr char kFeed[] = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";

TEST_F(HttpTest, AnswerCarriesStatusHeadersBodyAndSendsUserAgent) {
  LocalServer& s = NewServer();
  Recorder rec;
  s.server().Get("/feed.ics", [&](const httplib::Request& req, httplib::Response& res) {
    rec.Add(req);
    res.set_content(kFeed, "text/calendar");
  });
  ASSERT_TRUE(s.Start());
  Result<Response> r = Get(s.Url("/feed.ics"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().status, 200);
  EXPECT_EQ(r.value().reason, "OK");
  EXPECT_EQ(r.value().body, kFeed);
  EXPECT_EQ(GetHeader(r.value().headers, "content-type"), "text/calendar");
  EXPECT_EQ(r.value().url, s.Url("/feed.ics"));
  ASSERT_EQ(rec.seen().size(), 1u);
  EXPECT_EQ(rec.seen()[0].user_agent, "ferrow/" + std::string(kVersion));
  EXPECT_EQ(rec.seen()[0].authorization, "");
}

TEST_F(HttpTest, AnyStatusIsAnAnswer) {
  LocalServer& s = NewServer();
  s.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (res.status != 204 && res.status != 200) res.set_content("the body", "text/plain");
  });
  ASSERT_TRUE(s.Start());
  struct {
    int status;
    std::string body;
  } cases[] = {{200, ""}, {204, ""}, {404, "the body"}, {500, "the body"}, {599, "the body"}};
  for (const auto& c : cases) {
    Result<Response> r = Get(s.Url("/status/" + std::to_string(c.status)));
    ASSERT_TRUE(r.ok()) << c.status << ": " << r.error().text();
    EXPECT_EQ(r.value().status, c.status);
    EXPECT_EQ(r.value().body, c.body) << c.status;
  }
}

TEST_F(HttpTest, FollowsARedirectChain) {
  LocalServer& s = NewServer();
  s.server().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    static const int kStatus[] = {301, 302, 303, 307, 308};
    if (n == 0) {
      res.set_content(kFeed, "text/calendar");
    } else {
      res.set_redirect("/r/" + std::to_string(n - 1), kStatus[n % 5]);
    }
  });
  ASSERT_TRUE(s.Start());
  // Nine redirects are followed.
  Result<Response> r = Get(s.Url("/r/9"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().status, 200);
  EXPECT_EQ(r.value().body, kFeed);
  EXPECT_EQ(r.value().url, s.Url("/r/0"));
}

TEST_F(HttpTest, TheTenthRedirectEndsTheRequest) {
  LocalServer& s = NewServer();
  std::atomic<int> hits = 0;
  s.server().Get(R"(/loop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
  });
  ASSERT_TRUE(s.Start());
  Result<Response> r = Get(s.Url("/loop/0"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Get \"" + s.Url("/loop/10") + "\": stopped after 10 redirects");
  EXPECT_EQ(hits, 10);
}

TEST_F(HttpTest, RedirectWithoutLocationIsTheAnswer) {
  LocalServer& s = NewServer();
  s.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  ASSERT_TRUE(s.Start());
  Result<Response> r = Get(s.Url("/x"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().status, 302);
}

TEST_F(HttpTest, DecodesAGzipBody) {
  LocalServer& s = NewServer();
  std::string offered;
  const std::string text = std::string(kFeed) + std::string(5000, 'x');
  s.server().Get("/feed.ics", [&](const httplib::Request& req, httplib::Response& res) {
    offered = req.get_header_value("Accept-Encoding");
    res.set_header("Content-Encoding", "gzip");
    res.set_content(Gzip(text), "text/calendar");
  });
  ASSERT_TRUE(s.Start());
  Result<Response> r = Get(s.Url("/feed.ics"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(offered.find("gzip"), std::string::npos) << offered;
  EXPECT_EQ(r.value().body, text);
  EXPECT_EQ(GetHeader(r.value().headers, "Content-Encoding"), "");
  EXPECT_EQ(GetHeader(r.value().headers, "Content-Length"), "");
}

TEST_F(HttpTest, RefusedConnectionIsAnError) {
  const std::string port = std::to_string(ClosedPort());
  const std::string url = "http://127.0.0.1:" + port + "/feed.ics";
  Result<Response> r = Get(url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "Get \"" + url + "\": could not connect to http://127.0.0.1:" + port + ": " + std::strerror(ECONNREFUSED));
}

// A failed transfer's cause is made from its code and the request, the same
// on every run: no timing of libcurl's message gets into it.
TEST(TransferCauseTest, MadeFromTheCodeAndTheRequest) {
  const url::Url target = url::Parse("https://dav.example:8443/cal/").value();
  struct Case {
    CURLcode code;
    std::string error_text;  // libcurl's message
    long os_errno;
    std::string cause;
  };
  const std::string verification = curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: dav.example", 0, "could not resolve host dav.example"},
      {CURLE_COULDNT_CONNECT, "Failed to connect to dav.example port 8443 after 12 ms: Couldn't connect to server",
       ECONNREFUSED, "could not connect to https://dav.example:8443: " + std::string(std::strerror(ECONNREFUSED))},
      {CURLE_OPERATION_TIMEDOUT, "Resolving timed out after 30001 milliseconds", 0, "could not connect within 30s"},
      {CURLE_OPERATION_TIMEDOUT, "Connection timed out after 30000 ms", 0, "could not connect within 30s"},
      {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", ECONNRESET,
       std::string(curl_easy_strerror(CURLE_RECV_ERROR)) + ": " + std::strerror(ECONNRESET)},
      {CURLE_GOT_NOTHING, "Empty reply from server", 0, curl_easy_strerror(CURLE_GOT_NOTHING)},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", 0,
       verification + ": SSL certificate problem: self-signed certificate"},
      {CURLE_PEER_FAILED_VERIFICATION, "", 0, verification},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::TransferCause(c.code, target, c.error_text, c.os_errno), c.cause) << c.error_text;
  }
}

TEST_F(HttpTest, RefusesASelfSignedCertificate) {
  TempFiles dir;
  ASSERT_TRUE(dir.ok());
  if (!testing::MakeSelfSignedCertificate(dir.path())) GTEST_SKIP() << "openssl cannot make a certificate here";
  std::atomic<int> hits = 0;
  std::unique_ptr<httplib::Server> tls = testing::FeedTlsServer(dir.path(), "/feed.ics", kFeed, &hits);
  ASSERT_NE(tls, nullptr);
  LocalServer& s = NewServer(std::move(tls));
  ASSERT_TRUE(s.Start());
  const std::string url = s.Url("/feed.ics", "https");
  Result<Response> r = Get(url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("Get \"" + url + "\": ", 0), 0u) << r.error().text();
  EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
  EXPECT_EQ(hits, 0);
}

// A private certificate authority is trusted only where SSL_CERT_FILE or
// SSL_CERT_DIR names it, and a certificate for another name stays refused
// even then.
struct TrustCase {
  std::string name;
  std::map<std::string, std::string> env;  // "DIR/" stands for the test's folder
  std::string san;                         // the server certificate's name
  bool accepted;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class TrustStoreTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustStoreTest, TrustsThePrivateAuthorityTheEnvironmentNames) {
  const TrustCase& c = GetParam();
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  TempFiles dir;
  ASSERT_TRUE(dir.ok());
  if (!testing::MakeCertificateAuthority(dir.path(), c.san) ||
      !std::filesystem::create_directory(dir.path() / "other") ||
      !testing::MakeSelfSignedCertificate(dir.path() / "other")) {
    GTEST_SKIP() << "openssl cannot make a CA here";
  }
  FakeSystem system;
  for (const auto& [name, value] : c.env) {
    system.env[name] = value.rfind("DIR/", 0) == 0 ? (dir.path() / value.substr(4)).string() : value;
  }
  std::atomic<int> hits = 0;
  std::unique_ptr<httplib::Server> tls = testing::FeedTlsServer(dir.path(), "/feed.ics", kFeed, &hits);
  ASSERT_NE(tls, nullptr);
  std::unique_ptr<Transport> client = NewCurlTransport(TrustStoreFromEnvironment(system));
  LocalServer server(std::move(tls));
  ASSERT_TRUE(server.Start());
  Result<Response> r = client->Do(Request{"GET", server.Url("/feed.ics", "https"), {}, {}});
  client.reset();  // closes the kept-alive connection before the server stops
  if (c.accepted) {
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().status, 200);
    EXPECT_EQ(r.value().body, kFeed);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(hits, 0);
  }
}

const TrustStoreTest::ParamType kPrivateAuthorityTrustStoreTestRows[] = {
    TrustCase{"SystemStoreRefuses", {}, "IP:127.0.0.1", false},
    TrustCase{"EmptyVariablesMeanTheSystemStore", {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, "IP:127.0.0.1", false},
    TrustCase{"CertFileAccepts", {{"SSL_CERT_FILE", "DIR/ca.pem"}}, "IP:127.0.0.1", true},
    TrustCase{"CertDirAccepts", {{"SSL_CERT_DIR", "DIR/certs"}}, "IP:127.0.0.1", true},
    TrustCase{"AnotherAuthorityRefuses", {{"SSL_CERT_FILE", "DIR/other/cert.pem"}}, "IP:127.0.0.1", false},
    TrustCase{"MissingFileRefuses", {{"SSL_CERT_FILE", "DIR/none.pem"}}, "IP:127.0.0.1", false},
    TrustCase{"AnotherNameRefuses", {{"SSL_CERT_FILE", "DIR/ca.pem"}}, "DNS:calendar.example", false}};

INSTANTIATE_TEST_SUITE_P(PrivateAuthority, TrustStoreTest, ::testing::ValuesIn(kPrivateAuthorityTrustStoreTestRows),
    RowName);

TEST_F(HttpTest, RedirectKeepsMethodAndBodyExceptAfter303) {
  LocalServer& s = NewServer();
  Recorder rec;
  auto from = [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/to", std::stoi(req.matches[1]));
  };
  auto to = [&](const httplib::Request& req, httplib::Response& res) {
    rec.Add(req);
    res.status = 204;
  };
  const std::string from_pattern = R"(/from/(\d+))";
  s.server().Get(from_pattern, from).Put(from_pattern, from).Post(from_pattern, from).Delete(from_pattern, from);
  s.server().Get("/to", to).Put("/to", to).Post("/to", to).Delete("/to", to);
  ASSERT_TRUE(s.Start());
  struct {
    int status;
    std::string method, body;
    std::string want_method, want_body;
  } cases[] = {
      {301, "PUT", "event", "PUT", "event"},   {302, "PUT", "event", "PUT", "event"},
      {307, "PUT", "event", "PUT", "event"},   {308, "POST", "form", "POST", "form"},
      {302, "DELETE", "", "DELETE", ""},       {303, "PUT", "event", "GET", ""},
      {303, "POST", "form", "GET", ""},        {303, "HEAD", "", "HEAD", ""},
      {301, "HEAD", "", "HEAD", ""},           {307, "GET", "", "GET", ""},
  };
  for (const auto& c : cases) {
    const size_t before = rec.seen().size();
    Request req{c.method, s.Url("/from/" + std::to_string(c.status)), {{"Content-Type", "text/calendar"}}, c.body};
    Result<Response> r = client_->Do(req);
    ASSERT_TRUE(r.ok()) << c.method << " " << c.status << ": " << r.error().text();
    EXPECT_EQ(r.value().status, 204);
    const auto seen = rec.seen();
    ASSERT_EQ(seen.size(), before + 1) << c.method << " " << c.status;
    EXPECT_EQ(seen.back().method, c.want_method) << c.method << " " << c.status;
    EXPECT_EQ(seen.back().body, c.want_body) << c.method << " " << c.status;
  }
}

TEST_F(HttpTest, CustomMethodSendsItsBodyWithItsLength) {
  const std::string body = R"(<?xml version="1.0" encoding="UTF-8"?><propfind xmlns="DAV:"><prop/></propfind>)";
  RawServer raw("HTTP/1.1 207 Multi-Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  Request req{"PROPFIND", raw.Url("/dav/"), {{"Depth", "0"}, {"Content-Type", "application/xml"}}, body};
  Result<Response> r = client_->Do(req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().status, 207);
  EXPECT_EQ(r.value().reason, "Multi-Status");
  EXPECT_EQ(r.value().body, "ok");
  const std::string& in = raw.Received();
  EXPECT_EQ(in.rfind("PROPFIND /dav/ HTTP/1.1\r\n", 0), 0u) << in;
  EXPECT_NE(in.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << in;
  EXPECT_NE(in.find("\r\nDepth: 0\r\n"), std::string::npos) << in;
  EXPECT_NE(in.find("\r\nContent-Type: application/xml\r\n"), std::string::npos) << in;
  EXPECT_EQ(in.find("Expect:"), std::string::npos) << in;
  EXPECT_EQ(in.find("Transfer-Encoding"), std::string::npos) << in;
  EXPECT_EQ(in.substr(in.size() - body.size()), body);
}

TEST_F(HttpTest, LargePutGoesWithItsLengthAndNoExpect) {
  LocalServer& s = NewServer();
  Recorder rec;
  s.server().Put("/cal/x.ics", [&](const httplib::Request& req, httplib::Response& res) {
    rec.Add(req);
    res.status = 201;
  });
  ASSERT_TRUE(s.Start());
  const std::string body(3 << 20, 'e');
  Result<Response> r = client_->Do(Request{"PUT", s.Url("/cal/x.ics"), {{"Content-Type", "text/calendar"}}, body});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().status, 201);
  ASSERT_EQ(rec.seen().size(), 1u);
  const Seen seen = rec.seen()[0];
  EXPECT_EQ(seen.content_length, std::to_string(body.size()));
  EXPECT_EQ(seen.transfer_encoding, "");
  EXPECT_EQ(seen.expect, "");
  EXPECT_EQ(seen.body.size(), body.size());
}

TEST_F(HttpTest, AuthorizationNeverFollowsARedirectToAnotherOrigin) {
  // Two servers on two ports: two origins.
  LocalServer& a = NewServer();
  LocalServer& other = NewServer();
  Recorder rec_a, rec_b;
  other.server().Get("/seen", [&](const httplib::Request& req, httplib::Response& res) {
    rec_b.Add(req);
    res.status = 204;
  });
  ASSERT_TRUE(other.Start());
  a.server().Get("/same", [&](const httplib::Request& req, httplib::Response& res) {
    rec_a.Add(req);
    res.set_redirect("/seen", 307);
  });
  a.server().Get("/seen", [&](const httplib::Request& req, httplib::Response& res) {
    rec_a.Add(req);
    res.status = 204;
  });
  const std::string away = other.Url("/seen");
  a.server().Get("/away", [&](const httplib::Request& req, httplib::Response& res) {
    rec_a.Add(req);
    res.set_redirect(away, 302);
  });
  ASSERT_TRUE(a.Start());

  LoginTransport login(*client_);
  login.Grant(a.Url("/"), Login{"login", "password"});
  Transport* auth = &login;
  ASSERT_TRUE(auth->Do(Request{"GET", a.Url("/same"), {}, {}}).ok());
  ASSERT_TRUE(auth->Do(Request{"GET", a.Url("/away"), {}, {}}).ok());
  // The user information of a URL is sent as credentials to its own origin only.
  const std::string with_user = "http://feed:s3cret@127.0.0.1:" + std::to_string(a.port()) + "/away";
  ASSERT_TRUE(Get(with_user).ok());

  const auto seen_a = rec_a.seen();
  ASSERT_EQ(seen_a.size(), 4u);
  EXPECT_EQ(seen_a[0].authorization, "Basic bG9naW46cGFzc3dvcmQ=");
  EXPECT_EQ(seen_a[1].authorization, "Basic bG9naW46cGFzc3dvcmQ=");
  EXPECT_EQ(seen_a[2].authorization, "Basic bG9naW46cGFzc3dvcmQ=");
  EXPECT_EQ(seen_a[3].authorization, "Basic ZmVlZDpzM2NyZXQ=");  // feed:s3cret
  const auto seen_b = rec_b.seen();
  ASSERT_EQ(seen_b.size(), 2u);
  EXPECT_EQ(seen_b[0].authorization, "");
  EXPECT_EQ(seen_b[1].authorization, "");
}

// A login meets a Digest server: Basic first (as against every server),
// then after the challenge Digest on every request, the nonce kept and its
// count going up, never Basic again and never another round trip.
struct DigestRow {
  std::string name;
  std::string algorithm;
};

inline void PrintTo(const DigestRow& row, std::ostream* os) { *os << row.name; }

class DigestTest : public HttpTest, public ::testing::WithParamInterface<DigestRow> {};

const DigestRow kDigestRows[] = {{"Md5", "MD5"}, {"Md5Sess", "MD5-sess"}, {"Sha256", "SHA-256"},
                                 {"Sha256Sess", "SHA-256-sess"}};

TEST_P(DigestTest, ChallengeAnsweredOnceThenEveryRequestCarriesDigest) {
  DigestGate::Options options;
  options.algorithm = GetParam().algorithm;
  DigestGate gate(options);
  LocalServer& s = NewServer();
  s.server().Get("/r", [&](const httplib::Request& req, httplib::Response& res) {
    if (gate.Admit(req, res)) res.set_content("got", "text/plain");
  });
  std::string put_body;
  s.server().Put("/r", [&](const httplib::Request& req, httplib::Response& res) {
    if (!gate.Admit(req, res)) return;
    put_body = req.body;
    res.status = 201;
  });
  ASSERT_TRUE(s.Start());
  LoginTransport login(*client_);
  login.Grant(s.Url("/"), Login{"al", "open sesame"});

  Result<Response> first = login.Do(Request{"GET", s.Url("/r"), {}, {}});
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first.value().status, 200);
  EXPECT_EQ(first.value().body, "got");
  Result<Response> put = login.Do(Request{"PUT", s.Url("/r"), {{"Content-Type", "text/calendar"}}, "BEGIN"});
  ASSERT_TRUE(put.ok()) << put.error().text();
  EXPECT_EQ(put.value().status, 201);
  EXPECT_EQ(put_body, "BEGIN");
  Result<Response> again = login.Do(Request{"GET", s.Url("/r"), {}, {}});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again.value().status, 200);
  EXPECT_EQ(again.value().body, "got");
  EXPECT_EQ(gate.seen(), (std::vector<std::string>{"Basic", "", "Digest nc=00000001", "Digest nc=00000002",
                                                   "Digest nc=00000003"}));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, DigestTest, ::testing::ValuesIn(kDigestRows),
                         RowName);

TEST_F(HttpTest, DigestIsPreferredWhenBothAreOfferedAndAStaleNonceIsAnsweredOnce) {
  DigestGate::Options options;
  options.offer_basic = true;
  options.stale_after = 2;
  DigestGate gate(options);
  LocalServer& s = NewServer();
  s.server().Get("/r", [&](const httplib::Request& req, httplib::Response& res) {
    if (gate.Admit(req, res)) res.set_content("got", "text/plain");
  });
  ASSERT_TRUE(s.Start());
  LoginTransport login(*client_);
  login.Grant(s.Url("/"), Login{"al", "open sesame"});
  for (int i = 0; i < 3; ++i) {
    Result<Response> r = login.Do(Request{"GET", s.Url("/r"), {}, {}});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().status, 200) << i;
  }
  // The third request carries the nonce that went stale after the second:
  // it is answered once with the new one, whose count starts again.
  EXPECT_EQ(gate.seen(), (std::vector<std::string>{"Basic", "", "Digest nc=00000001", "Digest nc=00000002",
                                                   "Digest nc=00000003", "Digest nc=00000001"}));
}

TEST_F(HttpTest, WrongPasswordOnADigestServerIsA401Answer) {
  DigestGate gate;
  LocalServer& s = NewServer();
  s.server().Get("/r", [&](const httplib::Request& req, httplib::Response& res) {
    if (gate.Admit(req, res)) res.set_content("got", "text/plain");
  });
  ASSERT_TRUE(s.Start());
  LoginTransport login(*client_);
  login.Grant(s.Url("/"), Login{"al", "wrong"});
  for (int i = 0; i < 2; ++i) {
    Result<Response> r = login.Do(Request{"GET", s.Url("/r"), {}, {}});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().status, 401) << i;
  }
  const std::vector<std::string> seen = gate.seen();
  EXPECT_LE(seen.size(), 6u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Basic"), 1) << "no Basic after the Digest challenge";
}

// Requests in flight with a login, to a Digest server: each starts out with
// Basic, the origin's scheme when it was sent. The first 401 switches the
// origin to Digest; the others, answered 401 after the switch, are sent
// again with Digest too rather than passed on as refused.
TEST_F(HttpTest, BasicRequestsInFlightFollowTheSwitchToDigest) {
  DigestGate::Options options;
  options.nonce_per_challenge = true;
  DigestGate gate(options);
  LocalServer& s = NewServer();
  s.server().Get(R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    if (gate.Admit(req, res)) res.set_content("got", "text/plain");
  });
  ASSERT_TRUE(s.Start());
  LoginTransport login(*client_);
  login.Grant(s.Url("/"), Login{"al", "open sesame"});
  std::vector<int> statuses(3, 0);
  for (int i = 0; i < 3; ++i) {
    login.Start(Request{"GET", s.Url("/r/" + std::to_string(i)), {}, {}}, [&statuses, i](Result<Response> answer) {
      statuses[i] = answer.ok() ? answer.value().status : -1;
    });
  }
  FinishAll(login);
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
  const std::vector<std::string> seen = gate.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Basic"), 3);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Digest nc=00000001"), 3);
}

// The Digest handles of a run rest on this, which libcurl does not document:
// a handle keeps the Digest challenge it last answered across transfers, and
// answers the next transfer at once with its nonce and the next nonce count,
// whatever options are set anew in between, until curl_easy_reset makes it
// forget. Checked with libcurl 7.88.1 (Debian 7.88.1-10+deb12u15); this
// fails if an upgrade changes it.
TEST_F(HttpTest, LibcurlKeepsADigestChallengeOnAHandleUntilItIsReset) {
  DigestGate::Options options;
  options.nonce_per_challenge = true;
  DigestGate gate(options);
  LocalServer& s = NewServer();
  s.server().Get("/r", [&](const httplib::Request& req, httplib::Response& res) {
    if (gate.Admit(req, res)) res.set_content("got", "text/plain");
  });
  s.server().Put("/w", [&](const httplib::Request& req, httplib::Response& res) {
    if (gate.Admit(req, res)) res.status = 201;
  });
  ASSERT_TRUE(s.Start());
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  const Login al{"al", "open sesame"};
  const Limits limits;
  const TrustStore trust;
  // One transfer as the client makes it: every option set, no reset.
  auto perform = [&](const Request& request) {
    const url::Url target = url::Parse(request.url).value();
    internal::CurlCall call(request, target, internal::Clock::now() + std::chrono::seconds(10), limits, trust);
    EXPECT_TRUE(call.Setup(easy, &al, AuthScheme::kDigest).ok());
    Result<Response> answer = call.Finish(easy, curl_easy_perform(easy));
    return answer.ok() ? answer.value().status : -1;
  };
  EXPECT_EQ(perform(Request{"GET", s.Url("/r"), {}, {}}), 200);
  EXPECT_EQ(perform(Request{"PUT", s.Url("/w"), {{"Content-Type", "text/calendar"}}, "BEGIN"}), 201);
  EXPECT_EQ(perform(Request{"GET", s.Url("/r"), {}, {}}), 200);
  curl_easy_reset(easy);
  EXPECT_EQ(perform(Request{"GET", s.Url("/r"), {}, {}}), 200);
  curl_easy_cleanup(easy);
  EXPECT_EQ(gate.seen(), (std::vector<std::string>{"", "Digest nc=00000001", "Digest nc=00000002",
                                                   "Digest nc=00000003", "", "Digest nc=00000001"}));
}

// Requests in flight to one server go out together, the first among them
// too: none waits for another's answer.
TEST_F(HttpTest, RequestsInFlightStartTogether) {
  LocalServer& s = NewServer();
  std::mutex mu;
  std::condition_variable all_in;
  int arrived = 0;       // requests so far
  int waiting = 0;       // requests not yet answered
  int most_waiting = 0;
  s.server().Get(R"(/r/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu);
    ++arrived;
    most_waiting = std::max(most_waiting, ++waiting);
    all_in.notify_all();
    // Each answer waits (at most a second) for all four requests to arrive.
    all_in.wait_for(lock, std::chrono::seconds(1), [&] { return arrived >= 4; });
    --waiting;
    res.set_content("got", "text/plain");
  });
  ASSERT_TRUE(s.Start());
  ASSERT_EQ(Get(s.Url("/r/0")).value().status, 200);  // the lookups before the writes
  {
    std::lock_guard<std::mutex> lock(mu);
    arrived = 0;
    most_waiting = 0;
  }
  int answered = 0;
  for (int i = 1; i <= 4; ++i) {
    client_->Start(Request{"GET", s.Url("/r/" + std::to_string(i)), {}, {}}, [&answered](Result<Response> answer) {
      answered += answer.ok() && answer.value().status == 200;
    });
  }
  FinishAll(*client_);
  EXPECT_EQ(answered, 4);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(most_waiting, 4);
}

// A Basic server sees one request per call, the login in it, as before.
TEST_F(HttpTest, BasicServerSeesOneRequestPerCall) {
  LocalServer& s = NewServer();
  Recorder rec;
  s.server().Get("/r", [&](const httplib::Request& req, httplib::Response& res) {
    rec.Add(req);
    if (req.get_header_value("Authorization") != "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==") {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"x\"");
    }
  });
  ASSERT_TRUE(s.Start());
  LoginTransport login(*client_);
  login.Grant(s.Url("/"), Login{"Aladdin", "open sesame"});
  ASSERT_EQ(login.Do(Request{"GET", s.Url("/r"), {}, {}}).value().status, 200);
  ASSERT_EQ(login.Do(Request{"GET", s.Url("/r"), {}, {}}).value().status, 200);
  LoginTransport empty(*client_);
  empty.Grant(s.Url("/"), Login{"", ""});
  ASSERT_EQ(empty.Do(Request{"GET", s.Url("/r"), {}, {}}).value().status, 401);
  const auto seen = rec.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].authorization, "Basic Og==") << "an empty login is still sent";
}

TEST_F(HttpTest, ReusesOneConnectionForTheRun) {
  LocalServer& s = NewServer();
  Recorder rec;
  s.server().Get("/a", [&](const httplib::Request& req, httplib::Response& res) {
    rec.Add(req);
    res.set_redirect("/b", 302);
  });
  s.server().Get("/b", [&](const httplib::Request& req, httplib::Response& res) {
    rec.Add(req);
    res.set_content("b", "text/plain");
  });
  s.server().Put("/c", [&](const httplib::Request& req, httplib::Response& res) {
    rec.Add(req);
    res.status = 201;
  });
  ASSERT_TRUE(s.Start());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Get(s.Url("/a")).ok());
    ASSERT_TRUE(client_->Do(Request{"PUT", s.Url("/c"), {}, "x"}).ok());
  }
  std::set<int> ports;
  for (const Seen& seen : rec.seen()) ports.insert(seen.remote_port);
  EXPECT_EQ(rec.seen().size(), 9u);
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpTest, BodyCutShortIsAnErrorThatKeepsTheStatus) {
  RawServer raw("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nshort");
  Result<Response> r = Get(raw.Url("/feed.ics"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  const std::string cause = r.value().body_error.text();
  EXPECT_EQ(cause.rfind("Get \"" + raw.Url("/feed.ics") + "\": ", 0), 0u) << cause;
  EXPECT_EQ(r.value().status, 404);
  // Whole makes the broken body the call's error.
  Result<Response> whole = Whole(r);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().text(), cause);
}

TEST_F(HttpTest, ErrorTextsHideThePassword) {
  const std::string refused = "https://user:s3cret@127.0.0.1:" + std::to_string(ClosedPort()) + "/feed.ics";
  Result<Response> r = Get(refused);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().find("s3cret"), std::string::npos) << r.error().text();
  EXPECT_NE(r.error().text().find("user:xxxxx@"), std::string::npos) << r.error().text();

  LocalServer& s = NewServer();
  s.server().Get(R"(/loop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
  });
  ASSERT_TRUE(s.Start());
  r = Get("http://user:s3cret@127.0.0.1:" + std::to_string(s.port()) + "/loop/0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().find("s3cret"), std::string::npos) << r.error().text();
}

TEST_F(HttpTest, RefusesWhatIsNoHttpUrl) {
  for (const char* url : {"ftp://127.0.0.1/x", "http:///x", "100%.ics"}) {
    Result<Response> r = Get(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().text().rfind("Get \"" + std::string(url) + "\": ", 0), 0u) << r.error().text();
  }
}

TEST(LimitsTest, DefaultsBoundEveryCall) {
  const Limits limits;
  EXPECT_EQ(limits.request_timeout, std::chrono::minutes(5));
  EXPECT_EQ(limits.stall_timeout, std::chrono::seconds(60));
  EXPECT_EQ(limits.max_body, size_t{256} << 20);
}

// Hostile servers against a client with short limits: each call fails with
// the limit it hit, in about the time of that limit, and what arrived of the
// head stays with the error.
TEST_F(HttpTest, HostileServersHitTheLimits) {
  using Stop = const std::atomic<bool>&;
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Type: text/calendar\r\n";
  const auto endless = [ok_head](const std::string& extra_head, const std::string& piece) {
    return [=](int fd, Stop stop) {
      if (!SocketServer::SendAll(fd, ok_head + extra_head + "Connection: close\r\n\r\n", stop)) return;
      while (SocketServer::SendAll(fd, piece, stop)) {
      }
    };
  };
  // 16 MiB of zeros as one gzip stream of 16 KiB.
  const std::string bomb = Gzip(std::string(size_t{16} << 20, '\0'));
  struct Case {
    const char* name;
    SocketServer::Behaviour behave;
    std::string cause;
    int status;  // of the head that arrived, 0 for none
  };
  const Case cases[] = {
      {"accepts and never answers", [](int, Stop stop) { SocketServer::Pause(60000, stop); },
       "no data received for 1s", 0},
      {"head, then silence",
       [ok_head](int fd, Stop stop) {
         SocketServer::SendAll(fd, ok_head + "Content-Length: 10\r\n\r\nBEGIN", stop);
         SocketServer::Pause(60000, stop);
       },
       "no data received for 1s", 200},
      {"one byte at a time",
       [ok_head](int fd, Stop stop) {
         if (!SocketServer::SendAll(fd, ok_head + "Content-Length: 1000\r\n\r\n", stop)) return;
         while (SocketServer::SendAll(fd, "x", stop)) SocketServer::Pause(100, stop);
       },
       "request took longer than 3s", 200},
      {"endless body", endless("", std::string(65536, 'x')), "response body larger than 4 MiB", 200},
      {"gzip bomb", endless("Content-Encoding: gzip\r\n", bomb), "response body larger than 4 MiB", 200},
  };
  Limits limits;
  limits.request_timeout = std::chrono::seconds(3);
  limits.stall_timeout = std::chrono::seconds(1);
  limits.max_body = size_t{4} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Transport> client = NewCurlTransport({}, limits);
    SocketServer server(c.behave);
    const auto start = std::chrono::steady_clock::now();
    Result<Response> r = client->Do(Request{"GET", server.Url("/feed.ics"), {}, {}});
    const auto took = std::chrono::steady_clock::now() - start;
    // An answer whose head came is returned with why its body broke off.
    ASSERT_EQ(r.ok(), c.status != 0) << (r.ok() ? "" : r.error().text());
    const Error& cause = r.ok() ? r.value().body_error : r.error();
    EXPECT_EQ(cause.text(), "Get \"" + server.Url("/feed.ics") + "\": " + c.cause);
    if (r.ok()) {
      EXPECT_EQ(r.value().status, c.status);
      EXPECT_LE(r.value().body.size(), limits.max_body);
    }
    EXPECT_LT(took, std::chrono::seconds(6));
  }
}

TEST_F(HttpTest, TheOverallLimitCoversTheRedirects) {
  LocalServer& s = NewServer();
  s.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    res.set_redirect("/hop/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
  });
  ASSERT_TRUE(s.Start());
  Limits limits;
  limits.request_timeout = std::chrono::seconds(1);
  std::unique_ptr<Transport> client = NewCurlTransport({}, limits);
  Result<Response> r = client->Do(Request{"GET", s.Url("/hop/0"), {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("\": request took longer than 1s"), std::string::npos) << r.error().text();
}

TEST_F(HttpTest, ABodySinkTakesA2xxBodyAsItArrives) {
  LocalServer& s = NewServer();
  const std::string big(300000, 'b');
  s.server().Get("/ok", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(Gzip(big), "text/xml");
  });
  s.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such calendar", "text/plain");
  });
  ASSERT_TRUE(s.Start());

  std::string sunk;
  int pieces = 0;
  Request request{"GET", s.Url("/ok"), {}, {}};
  request.body_sink = [&](std::string_view piece) {
    sunk += piece;
    ++pieces;
    return Error();
  };
  Result<Response> r = client_->Do(request);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(sunk, big);
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(r.value().body, "");

  // An error answer's body stays in the answer, for its detail.
  sunk.clear();
  request.url = s.Url("/missing");
  r = client_->Do(request);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().status, 404);
  EXPECT_EQ(r.value().body, "no such calendar");
  EXPECT_EQ(sunk, "");

  // The sink's error ends the transfer and is the call's cause.
  request.url = s.Url("/ok");
  request.body_sink = [](std::string_view) { return Error::Of("XML syntax error on line 1: junk"); };
  r = client_->Do(request);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().body_error.text(), "Get \"" + s.Url("/ok") + "\": XML syntax error on line 1: junk");
  EXPECT_EQ(r.value().status, 200);
}

TEST(ReasonPhraseTest, StandardPhrasesAndNoneForUnregisteredCodes) {
  EXPECT_EQ(ReasonPhrase(200), "OK");
  EXPECT_EQ(ReasonPhrase(207), "Multi-Status");
  EXPECT_EQ(ReasonPhrase(401), "Unauthorized");
  EXPECT_EQ(ReasonPhrase(404), "Not Found");
  EXPECT_EQ(ReasonPhrase(413), "Content Too Large");
  EXPECT_EQ(ReasonPhrase(507), "Insufficient Storage");
  EXPECT_EQ(ReasonPhrase(306), "");
  EXPECT_EQ(ReasonPhrase(418), "");
  EXPECT_EQ(ReasonPhrase(599), "");
  EXPECT_EQ(ReasonPhrase(0), "");
}

TEST(RequestErrorTest, NamesTheMethodAndTheRedactedUrl) {
  EXPECT_EQ(MethodWord("GET"), "Get");
  EXPECT_EQ(MethodWord("PROPFIND"), "Propfind");
  EXPECT_EQ(MethodWord("delete"), "Delete");
  EXPECT_EQ(RequestError("REPORT", "https://u:p@h/cal/", "EOF").text(), R"(Report "https://u:xxxxx@h/cal/": EOF)");
}

TEST(HeadersTest, NamesMatchWithoutCase) {
  Headers h{{"Content-Type", "text/calendar"}, {"ETag", "\"1\""}, {"etag", "\"2\""}};
  EXPECT_EQ(GetHeader(h, "content-type"), "text/calendar");
  EXPECT_EQ(GetHeader(h, "ETAG"), "\"1\"");
  EXPECT_EQ(GetHeader(h, "Location"), "");
  SetHeader(h, "Etag", "\"3\"");
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(GetHeader(h, "etag"), "\"3\"");
  RemoveHeader(h, "CONTENT-TYPE");
  EXPECT_EQ(h.size(), 1u);
}

TEST(BasicAuthTest, Base64) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}, {":", "Og=="},     {"\xff\xfe", "//4="}};
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64(in), want) << in;
}

TEST(LoginTransportTest, HandsTheLoginToGrantedOriginsOnly) {
  FakeTransport fake;
  for (int i = 0; i < 4; ++i) fake.Push(Answer(204));
  LoginTransport login(fake);
  login.Grant("https://h/dav/", Login{"Aladdin", "open sesame"});
  login.Grant("https://p07.h:8443/x", Login{"", ""});
  ASSERT_TRUE(login.Do(Request{"PROPFIND", "https://H:443/a/", {}, "<x/>"}).ok());
  ASSERT_TRUE(login.Do(Request{"GET", "https://p07.h:8443/cal/", {}, {}}).ok());
  ASSERT_TRUE(login.Do(Request{"GET", "http://h/a/", {}, {}}).ok());
  ASSERT_TRUE(login.Do(Request{"GET", "https://other/a/", {}, {}}).ok());
  ASSERT_EQ(fake.requests.size(), 4u);
  ASSERT_TRUE(fake.requests[0].login.has_value());
  EXPECT_EQ(fake.requests[0].login->user, "Aladdin");
  EXPECT_EQ(fake.requests[0].login->password, "open sesame");
  EXPECT_EQ(fake.requests[0].body, "<x/>");
  ASSERT_TRUE(fake.requests[1].login.has_value());
  EXPECT_EQ(fake.requests[1].login->user, "");
  EXPECT_FALSE(fake.requests[2].login.has_value()) << "another scheme is another origin";
  EXPECT_FALSE(fake.requests[3].login.has_value());
  EXPECT_TRUE(login.Granted("https://h:443/"));
  EXPECT_EQ(login.Logins().size(), 2u);
  EXPECT_FALSE(login.Granted("http://h/"));
}

TEST(FakeTransportTest, AnswersByRuleThenInSequence) {
  FakeTransport fake;
  fake.On("GET", "https://h/feed.ics", Answer(200, "feed"));
  fake.Push(Answer(404));
  fake.Push(Error::Of("Get \"https://h/x\": refused"));
  Result<Response> a = fake.Do(Request{"GET", "https://h/feed.ics", {}, {}});
  Result<Response> b = fake.Do(Request{"GET", "https://h/other", {}, {}});
  Result<Response> c = fake.Do(Request{"GET", "https://h/x", {}, {}});
  Result<Response> d = fake.Do(Request{"GET", "https://h/feed.ics", {}, {}});
  Result<Response> e = fake.Do(Request{"PUT", "https://u:p@h/y", {}, {}});
  EXPECT_EQ(a.value().body, "feed");
  EXPECT_EQ(a.value().url, "https://h/feed.ics");
  EXPECT_EQ(b.value().status, 404);
  EXPECT_EQ(b.value().reason, "Not Found");
  EXPECT_EQ(c.error().text(), "Get \"https://h/x\": refused");
  EXPECT_EQ(d.value().body, "feed");
  EXPECT_EQ(e.error().text(), R"(Put "https://u:xxxxx@h/y": fake transport: no scripted answer)");
  EXPECT_EQ(fake.requests.size(), 5u);
}

}  // namespace
}  // namespace ferrow::http
