// DigestGate: Digest logins (RFC 7616, qop "auth") for cpp-httplib test
// servers, checked for real: a handler asks Admit first, which lets a
// request through when its Authorization header answers the current nonce
// with the right response for the user and password (and a nonce count
// above the last one), else answers 401 with the challenge (and, when
// offer_basic, a Basic challenge beside it). After stale_after admitted
// requests the nonce is replaced: the next answer to the old one gets a
// challenge with stale=true. With nonce_per_challenge, every challenge gives
// out a nonce of its own instead, each with its own nonce count, as servers
// that give each client its nonce do. Every request's Authorization is
// recorded in short: "" (none), "Basic", or "Digest nc=00000001".
#pragma once

#include <openssl/evp.h>

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/auth.h"

namespace ferrow::testing {

class DigestGate {
 public:
  struct Options {
    std::string user = "al";
    std::string password = "open sesame";
    std::string realm = "dav@example.com";
    std::string algorithm = "MD5";  // MD5, MD5-sess, SHA-256, SHA-256-sess
    bool offer_basic = false;
    int stale_after = 0;  // 0: the nonce never goes stale
    bool nonce_per_challenge = false;
  };

  DigestGate() = default;
  explicit DigestGate(Options options) : options_(std::move(options)) {}

  // True when the request may pass; else res holds the 401 answer.
  bool Admit(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string header = req.get_header_value("Authorization");
    const std::vector<http::Challenge> parsed = http::ParseChallenges(header);
    bool stale = false;
    if (parsed.empty()) {
      seen_.push_back("");
    } else if (parsed[0].scheme == "basic") {
      seen_.push_back("Basic");
    } else if (parsed[0].scheme == "digest") {
      const http::Challenge& d = parsed[0];
      seen_.push_back("Digest nc=" + std::string(d.Param("nc")));
      if (options_.nonce_per_challenge) {
        auto issued = issued_.find(std::string(d.Param("nonce")));
        if (issued != issued_.end() && Valid(d, req.method, issued->first)) {
          const unsigned long nc = std::stoul(std::string(d.Param("nc")), nullptr, 16);
          if (nc > issued->second) {
            issued->second = nc;
            return true;
          }
        }
      } else if (d.Param("nonce") != nonce_) {
        stale = d.Param("nonce") == old_nonce_ && Valid(d, req.method, d.Param("nonce"));
      } else if (Valid(d, req.method, nonce_)) {
        const unsigned long nc = std::stoul(std::string(d.Param("nc")), nullptr, 16);
        if (nc > last_nc_) {
          last_nc_ = nc;
          if (options_.stale_after > 0 && ++admitted_ % options_.stale_after == 0) {
            old_nonce_ = nonce_;
            nonce_ = "n" + std::to_string(admitted_) + "-" + nonce_;
            last_nc_ = 0;
          }
          return true;
        }
      }
    } else {
      seen_.push_back("other");
    }
    res.status = 401;
    std::string nonce = nonce_;
    if (options_.nonce_per_challenge) {
      nonce = "c" + std::to_string(issued_.size()) + "-" + nonce_;
      issued_[nonce] = 0;
    }
    std::string digest = "Digest realm=\"" + options_.realm + "\", qop=\"auth\", algorithm=" + options_.algorithm +
                         ", nonce=\"" + nonce + "\", opaque=\"0p4que\"";
    if (stale) digest += ", stale=true";
    if (options_.offer_basic) res.set_header("WWW-Authenticate", "Basic realm=\"" + options_.realm + "\"");
    res.set_header("WWW-Authenticate", digest);
    res.set_content("login needed", "text/plain");
    return false;
  }

  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  std::string Hash(const std::string& text) const {
    const bool sha = options_.algorithm.rfind("SHA-256", 0) == 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), out, &size, sha ? EVP_sha256() : EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
      hex += kHex[out[i] >> 4];
      hex += kHex[out[i] & 15];
    }
    return hex;
  }

  bool Valid(const http::Challenge& d, const std::string& method, std::string_view nonce) const {
    if (d.Param("username") != options_.user || d.Param("realm") != options_.realm) return false;
    if (d.Param("qop") != "auth") return false;
    const std::string cnonce(d.Param("cnonce")), nc(d.Param("nc")), n(nonce);
    std::string ha1 = Hash(options_.user + ":" + options_.realm + ":" + options_.password);
    if (options_.algorithm.ends_with("-sess")) ha1 = Hash(ha1 + ":" + n + ":" + cnonce);
    const std::string ha2 = Hash(method + ":" + std::string(d.Param("uri")));
    return d.Param("response") == Hash(ha1 + ":" + n + ":" + nc + ":" + cnonce + ":auth:" + ha2);
  }

  Options options_;
  mutable std::mutex mu_;
  std::string nonce_ = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  std::string old_nonce_;
  unsigned long last_nc_ = 0;
  std::map<std::string, unsigned long> issued_;  // nonce_per_challenge: the last count of each nonce
  int admitted_ = 0;
  std::vector<std::string> seen_;
};

}  // namespace ferrow::testing
