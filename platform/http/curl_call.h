// CurlCall: one transfer of one request to one target on a libcurl easy
// handle, without following redirects: what both the one-at-a-time client and
// the requests in flight set on a handle, collect from it while it runs and
// make of it when it ends. Internal to platform/http.
//   CurlCall call(request, target, deadline, limits, trust);
//   if (Error e = call.Setup(easy, login, scheme); !e.ok()) ...;   // then perform the handle
//   Result<Response> answer = call.Finish(easy, code);
// The redirect rule (RedirectStep) is shared the same way.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/http/auth.h"
#include "platform/http/http.h"
#include "platform/url/url.h"

namespace ferrow::http::internal {

using Clock = std::chrono::steady_clock;

struct Collected;

class CurlCall {
 public:
  CurlCall(const Request& request, const url::Url& target, Clock::time_point deadline, const Limits& limits,
           const TrustStore& trust);
  ~CurlCall();
  CurlCall(const CurlCall&) = delete;
  CurlCall& operator=(const CurlCall&) = delete;

  // Sets every option of the transfer on easy (a fresh or reset handle, or
  // one kept from a request to the same origin with a Digest login), login
  // (none: no login) to be sent with scheme. The error is the bare cause (an
  // unsupported scheme, no host).
  Error Setup(CURL* easy, const Login* login, AuthScheme scheme);
  // The answer once the transfer ended with code. The error is the bare cause.
  Result<Response> Finish(CURL* easy, CURLcode code);

 private:
  const Request& request_;
  const url::Url& target_;
  const Limits& limits_;
  const TrustStore& trust_;
  std::unique_ptr<Collected> collected_;
  std::string wire_url_;
  std::string user_agent_;
  curl_slist* list_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {0};
};

// "request took longer than 5m0s".
std::string TookTooLong(const Limits& limits);

// The cause of a transfer to target that failed with code, other than by the
// call's own limits: made from the code and what is known of the request
// ("could not connect to http://127.0.0.1:80: Connection refused"), never by
// editing libcurl's message, so that the same failure reads the same on
// every run. The operating system's reason (os_errno, 0 for none) follows a
// failed connect, send or receive. Only for a TLS failure is libcurl's
// message (error_text) quoted, after its code's text: the certificate's or
// the handshake's fault is known to it alone.
std::string TransferCause(CURLcode code, const url::Url& target, std::string_view error_text, long os_errno);

// The login scheme of each origin for the whole run: Basic until a 401
// answer to a Basic login offers Digest, Digest from then on.
class AuthSchemes {
 public:
  AuthScheme Of(const std::string& origin) const;
  // Whether response, to a login sent to origin with scheme sent, is a 401
  // that the origin's scheme as it is now answers otherwise: a 401 whose
  // challenges offer Digest to a Basic login makes Digest the origin's
  // scheme; one to a Basic login sent before another request made Digest the
  // origin's scheme, while it was in flight, is answered with Digest too.
  bool SchemeChanged(const std::string& origin, AuthScheme sent, const Response& response);

 private:
  std::map<std::string, AuthScheme> schemes_;  // by origin; Basic when absent
};

// The origins whose last answer came over HTTP/2 or later, for the whole
// run. A request in flight to one of them waits for a connection that can
// multiplex it rather than open another (CURLOPT_PIPEWAIT); one to any other
// origin starts at once. (Waiting where the origin's protocol is not known
// yet would hold every request but the first until the first answer's head
// arrives over plain HTTP, or until the first handshake over TLS.)
class Multiplexing {
 public:
  // After an answer of origin came on easy.
  void Saw(const std::string& origin, CURL* easy);
  bool Of(const std::string& origin) const;

 private:
  std::set<std::string> origins_;
};

// One request of a call as it goes from hop to hop. Start with the original
// request; after each answer, Next decides. The request's login (user
// information in its URL wins) goes to its own origin only; a 401 answer
// offering Digest to a Basic login sends the same hop once more.
class Hops {
 public:
  Hops(const Request& request, AuthSchemes& schemes);
  // The first target; an error (already in the `Method "URL": cause` form)
  // when the request's URL does not parse.
  Error Begin();
  const Request& hop() const { return hop_; }
  const url::Url& target() const { return target_; }
  // The login the current hop carries (none: null), and the scheme its
  // origin has now.
  const Login* login() const;
  AuthScheme scheme() const;
  // The scheme the current hop goes out with (scheme(), kept so that Next
  // can tell whether the origin's scheme changed while the hop was in
  // flight). Called once per sending, right before it.
  AuthScheme Sending();
  // The origin of the current hop when it carries a Digest login (a handle
  // that answered that origin's challenge is then kept without a reset, so
  // that libcurl answers the next request with its nonce); else "".
  std::string DigestOrigin() const;
  // After an answer (or a failure) of the current hop: true when the answer
  // is a redirect that is followed, hop() and target() then being the next
  // request; false when answer is the call's result, its errors put in the
  // `Method "URL": cause` form. True also, once per call, when a 401 answer
  // to a Basic login is to be sent again with Digest: because it offers
  // Digest, or because the origin's scheme became Digest since the hop was
  // sent.
  bool Next(Result<Response>& answer);

 private:
  const Request& request_;
  AuthSchemes& schemes_;
  std::optional<Login> login_;
  bool challenged_ = false;  // the hop was sent again for a Digest challenge
  AuthScheme sent_scheme_ = AuthScheme::kBasic;  // the scheme of the current hop's last sending
  Request hop_;
  url::Url target_;
  std::string origin_;
  int sent_ = 0;
};

}  // namespace ferrow::http::internal
