// OAuthServer: an in-process OAuth 2.0 authorization server for tests, on
// 127.0.0.1 at a free port (cpp-httplib; link it and OpenSSL's libcrypto).
//   GET  /authorize  the browser's login: checks response_type=code, the
//                    client, a loopback redirect_uri and an S256 challenge,
//                    then redirects to redirect_uri with a fresh code and the
//                    state it was given (or error=access_denied when deny)
//   POST /token      authorization_code: checks the client, the code (once),
//                    its redirect_uri and the PKCE verifier against the
//                    challenge; refresh_token: checks the client and the
//                    token; both answer a fresh access token (and a refresh
//                    token: always for a code, for a refresh when rotate,
//                    which also revokes the old one)
// Errors are RFC 6749's JSON ("invalid_grant", "invalid_client", ...).
// Knobs: Revoke(token), fail_status (every /token answer that status, plain
// text), token_type, omit_access_token, token_delay (each /token answer
// waits that long first). Every access token it issued and did not revoke
// passes Valid(); RefreshesReused() counts the refreshes that presented a
// refresh token presented before.
#pragma once

#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

#include "tests/support/local_server.h"

namespace ferrow::testing {

class OAuthServer {
 public:
  std::string client_id = "ferrow-test-client.apps.example";
  std::string client_secret = "GOCSPX-test-client-secret-7f3a";

  ~OAuthServer() { Stop(); }

  bool Start() {
    local_.server().Get("/authorize",
                        [this](const httplib::Request& req, httplib::Response& res) { Authorize(req, res); });
    local_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) { Token(req, res); });
    return local_.Start();
  }
  void Stop() { local_.Stop(); }

  std::string Base() const { return local_.Origin(); }
  std::string AuthorizationEndpoint() const { return Base() + "/authorize"; }
  std::string TokenEndpoint() const { return Base() + "/token"; }

  // A token file for this server, with a refresh token it knows.
  std::string TokenFileText(const std::string& refresh) const {
    return "# test login\nclient_id = " + client_id + "\nclient_secret = " + client_secret +
           "\nauthorization_endpoint = " + AuthorizationEndpoint() + "\ntoken_endpoint = " + TokenEndpoint() +
           "\nscope = calendar\nrefresh_token = " + refresh + "\n";
  }

  // A refresh token the server honours.
  std::string IssueRefreshToken() {
    std::lock_guard lock(mu_);
    std::string token = Fresh("1//refresh-");
    refresh_.insert(token);
    return token;
  }
  void Revoke(const std::string& refresh) {
    std::lock_guard lock(mu_);
    refresh_.erase(refresh);
  }
  bool Valid(const std::string& access) {
    std::lock_guard lock(mu_);
    return access_.contains(access);
  }
  // Every token and code the server handed out: none may ever be shown.
  std::set<std::string> Secrets() {
    std::lock_guard lock(mu_);
    std::set<std::string> out = issued_;
    out.insert(client_secret);
    return out;
  }
  int TokenRequests() const { return token_requests_; }
  int RefreshesReused() const { return refreshes_reused_; }

  std::atomic<bool> rotate{false};
  std::atomic<bool> deny{false};
  std::atomic<int> fail_status{0};
  std::atomic<bool> omit_access_token{false};
  std::atomic<int> token_delay_ms{0};
  std::string token_type = "Bearer";

  static std::string Base64Url(const unsigned char* data, size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < size; ++i) {
      buffer = buffer << 8 | data[i];
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += kAlphabet[buffer >> bits & 63];
      }
    }
    if (bits > 0) out += kAlphabet[buffer << (6 - bits) & 63];
    return out;
  }

 private:
  struct Grant {
    std::string challenge, redirect_uri;
  };

  std::string Fresh(const std::string& prefix) {
    std::string token = prefix + std::to_string(++serial_) + "-" + std::to_string(std::rand());
    issued_.insert(token);
    return token;
  }

  static void Json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
  }
  static void Refuse(httplib::Response& res, int status, const std::string& code, const std::string& description) {
    Json(res, status, "{\"error\": \"" + code + "\", \"error_description\": \"" + description + "\"}");
  }

  void Authorize(const httplib::Request& req, httplib::Response& res) {
    const std::string redirect = req.get_param_value("redirect_uri");
    if (req.get_param_value("response_type") != "code" || req.get_param_value("client_id") != client_id ||
        redirect.rfind("http://127.0.0.1:", 0) != 0 || req.get_param_value("code_challenge_method") != "S256" ||
        req.get_param_value("code_challenge").size() != 43) {
      res.status = 400;
      res.set_content("bad authorization request", "text/plain");
      return;
    }
    const std::string state = httplib::detail::encode_query_param(req.get_param_value("state"));
    if (deny) {
      res.set_redirect(redirect + "?error=access_denied&state=" + state);
      return;
    }
    std::lock_guard lock(mu_);
    std::string code = Fresh("4/code-");
    codes_[code] = Grant{req.get_param_value("code_challenge"), redirect};
    res.set_redirect(redirect + "?code=" + httplib::detail::encode_query_param(code) + "&state=" + state +
                     "&scope=calendar");
  }

  void Token(const httplib::Request& req, httplib::Response& res) {
    ++token_requests_;
    if (token_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(token_delay_ms));
    if (fail_status != 0) {
      res.status = fail_status;
      res.set_content("the token service is down", "text/plain");
      return;
    }
    if (req.get_param_value("client_id") != client_id || req.get_param_value("client_secret") != client_secret) {
      return Refuse(res, 401, "invalid_client", "The OAuth client was not found.");
    }
    std::lock_guard lock(mu_);
    const std::string grant = req.get_param_value("grant_type");
    std::string refresh;
    if (grant == "authorization_code") {
      auto it = codes_.find(req.get_param_value("code"));
      if (it == codes_.end()) return Refuse(res, 400, "invalid_grant", "Malformed auth code.");
      const Grant g = it->second;
      codes_.erase(it);
      const std::string verifier = req.get_param_value("code_verifier");
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
      if (Base64Url(digest, sizeof digest) != g.challenge) {
        return Refuse(res, 400, "invalid_grant", "Invalid code verifier.");
      }
      if (req.get_param_value("redirect_uri") != g.redirect_uri) {
        return Refuse(res, 400, "invalid_grant", "Bad Request");
      }
      refresh = Fresh("1//refresh-");
      refresh_.insert(refresh);
    } else if (grant == "refresh_token") {
      const std::string old = req.get_param_value("refresh_token");
      if (!presented_.insert(old).second) ++refreshes_reused_;
      if (!refresh_.contains(old)) return Refuse(res, 400, "invalid_grant", "Token has been expired or revoked.");
      if (rotate) {
        refresh_.erase(old);
        refresh = Fresh("1//refresh-");
        refresh_.insert(refresh);
      }
    } else {
      return Refuse(res, 400, "unsupported_grant_type", "");
    }
    const std::string access = Fresh("ya29.access-");
    access_.insert(access);
    std::string body = "{";
    if (!omit_access_token) body += "\"access_token\": \"" + access + "\", ";
    body += "\"expires_in\": 3599, \"scope\": \"calendar\", \"token_type\": \"" + token_type + "\"";
    if (!refresh.empty()) body += ", \"refresh_token\": \"" + refresh + "\"";
    Json(res, 200, body + "}");
  }

  std::mutex mu_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> refresh_, access_, issued_, presented_;
  std::atomic<int> refreshes_reused_{0};
  int serial_ = 0;
  std::atomic<int> token_requests_{0};
  LocalServer local_;  // last: stopped before the state its handlers read goes
};

}  // namespace ferrow::testing
