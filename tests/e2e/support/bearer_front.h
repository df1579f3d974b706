// BearerFront: what stands in front of a lab server for runs with -oauth:
// the in-process authorization server (tests/support/oauth_server.h, with
// refresh-token rotation on) and a loopback proxy (the scripted fake server)
// that lets a request through only with "Authorization: Bearer" and an access
// token the authorization server issued, else answers 401 with
// `WWW-Authenticate: Bearer error="invalid_token"`; a request let through
// goes on to the server with the server's own Basic login.
//
// As Google's stand-in (google), it also behaves as Google's CalDAV
// developer's guide has it: the calendars are under /caldav/v2/ (the server,
// a Radicale, sees its own paths and writes its hrefs under that prefix, as
// X-Script-Name asks), and no If-* header but If-Match is taken: a request
// with If-None-Match is refused (400). With rate_limit_every N > 0, every Nth
// write (PUT, DELETE) is first answered as Google answers a client over its
// quota, 429 with Retry-After: 1 and 403 with the reason rateLimitExceeded
// by turns, and goes through when it comes again.
//
//   BearerFront front(server->port(), server->user(), server->password(), false);
//   ASSERT_TRUE(front.Start(&error));
//   RunFerrow({"-caldav", front.url(), "-oauth", front.WriteTokenFile(files), ...});
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/support/fake_caldav.h"
#include "tests/e2e/support/forward.h"
#include "tests/support/oauth_server.h"
#include "tests/support/temp_files.h"

namespace ferrow::testing {

class BearerFront {
 public:
  static constexpr const char* kGooglePrefix = "/caldav/v2";

  BearerFront(int upstream_port, std::string user, std::string password, bool google)
      : upstream_port_(upstream_port), google_(google) {
    basic_ = httplib::make_basic_authentication_header(user, password).second;
  }
  ~BearerFront() {
    if (proxy_) proxy_->Stop();
  }

  bool Start(std::string* error) {
    oauth_.rotate = true;
    if (!oauth_.Start()) {
      *error = "the authorization server did not start";
      return false;
    }
    proxy_ = std::make_unique<FakeCaldav>(std::vector<std::string>{});
    if (!proxy_->ok()) {
      *error = "the bearer proxy did not start";
      return false;
    }
    proxy_->SetScript([this](const FakeRequest& r) -> std::optional<FakeReply> { return Handle(r); });
    return true;
  }

  // What to give -caldav.
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(proxy_->port()) + (google_ ? std::string(kGooglePrefix) : "") + "/";
  }
  // A token file with a fresh refresh token, written among files.
  std::string WriteTokenFile(const TempFiles& files, const std::string& name = "login.oauth") {
    const std::string path = files.Write(name, oauth_.TokenFileText(oauth_.IssueRefreshToken()));
    ::chmod(path.c_str(), 0600);
    return path;
  }

  OAuthServer& oauth() { return oauth_; }
  FakeCaldav& proxy() { return *proxy_; }
  // Requests refused for their authorization ("METHOD PATH: why").
  std::vector<std::string> Refused() {
    std::lock_guard lock(mu_);
    return refused_;
  }
  // Writes answered with a rate-limit refusal.
  int RateLimited() const { return rate_limited_; }

  std::atomic<int> rate_limit_every{0};

 private:
  std::optional<FakeReply> Handle(const FakeRequest& r) {
    const std::string authorization = r.Header("Authorization");
    if (authorization.rfind("Bearer ", 0) != 0 || !oauth_.Valid(authorization.substr(7))) {
      std::lock_guard lock(mu_);
      const std::string scheme = authorization.substr(0, authorization.find(' '));
      refused_.push_back(r.method + " " + r.path + ": " + (authorization.empty() ? "no Authorization" : scheme));
      return FakeReply{401, {{"WWW-Authenticate", "Bearer realm=\"test\", error=\"invalid_token\""}}, ""};
    }
    std::string path = r.path;
    std::vector<std::pair<std::string, std::string>> extra = {{"Authorization", basic_}};
    if (google_) {
      if (path.rfind(kGooglePrefix, 0) != 0) return FakeReply{404, {}, "not under " + std::string(kGooglePrefix)};
      path = path.substr(std::string(kGooglePrefix).size());
      if (path.empty()) path = "/";
      extra.emplace_back("X-Script-Name", kGooglePrefix);
      for (const char* header : {"If-None-Match", "If-Modified-Since", "If-Unmodified-Since", "If"}) {
        if (!r.Header(header).empty()) return FakeReply{400, {}, std::string(header) + " is not supported"};
      }
      if ((r.method == "PUT" || r.method == "DELETE") && rate_limit_every > 0) {
        std::lock_guard lock(mu_);
        if (!limited_once_.contains(r.method + r.path) && ++writes_ % rate_limit_every == 0) {
          limited_once_.insert(r.method + r.path);
          ++rate_limited_;
          if (rate_limited_ % 2 == 1) return FakeReply{429, {{"Retry-After", "1"}}, "Too Many Requests"};
          return FakeReply{403,
                           {{"Content-Type", "application/json"}},
                           R"({"error":{"errors":[{"domain":"usageLimits","reason":"rateLimitExceeded",)"
                           R"("message":"Rate Limit Exceeded"}],"code":403,"message":"Rate Limit Exceeded"}})"};
        }
      }
    }
    return Forward(upstream_port_, r, path, extra);
  }

  int upstream_port_;
  bool google_;
  std::string basic_;
  OAuthServer oauth_;
  std::unique_ptr<FakeCaldav> proxy_;
  std::mutex mu_;
  std::vector<std::string> refused_;
  std::set<std::string> limited_once_;
  int writes_ = 0;
  std::atomic<int> rate_limited_{0};
};

}  // namespace ferrow::testing
