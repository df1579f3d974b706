// Logins over HTTP: the challenges of a WWW-Authenticate header (RFC 9110
// section 11), the scheme a login answers them with, and LoginTransport, the
// Transport that gives each request the login granted for its origin.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http.h"

namespace ferrow::http {

// The schemes a login can answer with, in the order tried.
enum class AuthScheme {
  kBasic,
  kDigest,
};

// One challenge: "Digest realm="x", nonce=abc" has the scheme "digest" and
// the parameters realm and nonce; "Negotiate abc==" has the token68 "abc==".
struct Challenge {
  std::string scheme;  // lower case
  std::string token68;
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case, values unquoted

  // The value of the parameter of that name (lower case); "" when absent.
  std::string_view Param(std::string_view name) const;
};

// The challenges of one WWW-Authenticate value, in order: several may share
// one value, separated by commas, their parameters quoted or not. Where the
// text stops following the grammar, the challenges read before it are kept
// and the rest is left out.
std::vector<Challenge> ParseChallenges(std::string_view value);

// The real client (NewCurlTransport) sends a request's login with the
// scheme picked for the request's origin: Basic at first, so that a Basic
// server sees one request per call; after a 401 answer whose challenges
// offer Digest (RFC 7616: MD5 or SHA-256, with or without "-sess"), Digest
// for that origin from then on. The request that drew the challenge is sent
// again once with Digest, and so is one that went out with Basic before
// another request switched the origin and is answered 401. Every later
// request carries Digest with the nonce of the last challenge and the next
// nonce count, without another round trip, and a "stale" challenge is
// answered once with the new nonce. Each further
// request in flight at once (Transport::Start) draws a nonce of its own once
// per run, then goes on the same way. Digest itself is libcurl's.
//
// Returns the scheme to answer a 401 answer's challenges (all its WWW-Authenticate
// headers) with: Digest when one of them is a Digest challenge with qop
// "auth" (or none) and an algorithm libcurl computes, else Basic when
// offered; none when neither is.
std::optional<AuthScheme> PickScheme(const Headers& headers);

// Standard Base64 (RFC 4648 section 4) with padding: the form a Basic login
// takes on the wire.
std::string Base64(std::string_view bytes);

// Wraps inner (which must outlive the result): every request whose origin
// (scheme, host, port) was granted a login goes out with that login, any
// other without one, requests in flight (Start, Poll) alike. A login's access token (bearer) is kept out of what
// comes back: a server that repeats it in a refusal (body or headers) or in a
// failure's text has it shown as "xxxxx".
class LoginTransport final : public Transport {
 public:
  explicit LoginTransport(Transport& inner) : inner_(inner) {}
  // Grants login to the origin of url from now on (a URL that does not parse
  // grants nothing).
  void Grant(std::string_view url, Login login);
  // Whether the origin of url has been granted a login.
  bool Granted(std::string_view url) const;
  // Every login granted, by origin.
  std::vector<Login> Logins() const;
  Result<Response> Do(const Request& request) override;
  void Start(Request request, Completion done) override;
  size_t Poll(std::chrono::system_clock::time_point until) override;

 private:
  // The login granted to the origin of url, if any.
  const Login* Find(std::string_view url) const;

  Transport& inner_;
  std::map<std::string, Login> logins_;  // by origin
};

}  // namespace ferrow::http
