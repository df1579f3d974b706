// The HTTP(S) client of ferrow, as a Transport: one call sends one request
// and returns the final answer after redirects, or an error. NewCurlTransport
// gives the real one; tests pass their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/system.h"
#include "platform/text/error.h"
#include "platform/url/url.h"

namespace ferrow::http {

struct Header {
  std::string name, value;
};
using Headers = std::vector<Header>;

// Returns the value of the first header of that name (case-insensitive); "" when absent.
std::string_view GetHeader(const Headers& headers, std::string_view name);
// Replaces every header of that name by one with this value.
void SetHeader(Headers& headers, std::string_view name, std::string value);
// Removes every header of that name.
void RemoveHeader(Headers& headers, std::string_view name);

// Receives an answer's body piece by piece as it arrives; an error it returns
// ends the transfer, and the call fails with it as the cause.
using BodySink = std::function<Error(std::string_view piece)>;

// A login name and password, sent as the scheme picked for the origin asks
// (see auth.h; Digest never sends the password).
struct Login {
  std::string user;
  std::string password;
  // An OAuth 2.0 access token: when set, sent as "Authorization: Bearer"
  // (RFC 6750) in place of user and password, whatever the scheme.
  std::string bearer = {};
};

struct Request {
  std::string method;  // GET, PUT, DELETE, PROPFIND, REPORT, ...
  std::string url;     // absolute http or https URL
  Headers headers;
  std::string body;
  // When set, the body of a final 2xx answer goes here as it arrives and the
  // Response's body stays empty; other answers' bodies are kept as usual.
  BodySink body_sink = nullptr;
  // The login for the origin (scheme, host, port) of url, never sent to
  // another one a redirect leads to. User information in url wins over it.
  std::optional<Login> login = std::nullopt;
};

struct Response {
  int status = 0;
  std::string reason;  // the server's reason phrase ("" over HTTP/2)
  Headers headers;
  std::string body;  // decoded (gzip/deflate undone; Content-Encoding and
                     // Content-Length are then dropped from headers)
  std::string url;   // the final URL, after redirects
  // Why the body broke off after the head arrived (body then holds the part
  // that was read); none when the body came whole.
  Error body_error;
};

// Where the answer of a request in flight goes: what Do would have returned.
using Completion = std::function<void(Result<Response> answer)>;

class Transport {
 public:
  virtual ~Transport();
  // Sends the request (following redirects) and returns the final answer;
  // any status code is an answer, not an error. When the final answer's head
  // arrived but its body broke off, the answer comes as far as it was read,
  // with body_error set: the caller still learns the status and the headers.
  virtual Result<Response> Do(const Request& request) = 0;

  // Requests in flight. Start passes a request over; its answer goes to done,
  // on the caller's thread, from a later Poll (or from Start itself). Poll
  // passes on the answers that have come, waiting while requests are in
  // flight and none has come, but not past until; with none in flight it
  // waits until then (time_point::max(): not at all). It returns how many
  // requests are still in flight.
  // A completion may start further requests. By default a request is answered
  // at once, through Do, and Poll only waits.
  virtual void Start(Request request, Completion done);
  virtual size_t Poll(std::chrono::system_clock::time_point until);
};

// Polls until every request started on transport has been answered.
void FinishAll(Transport& transport);

// Returns the answer with its body whole: one whose body broke off becomes its error.
Result<Response> Whole(Result<Response> answer);

// The certificate authorities the client trusts: a file of PEM certificates
// and a folder of them named by subject hash (as `openssl rehash` makes it).
// Each one that is set replaces the system's default of its kind; verification
// itself can never be turned off.
struct TrustStore {
  std::string ca_file;
  std::string ca_dir;
};

// The trust store the environment asks for, the way OpenSSL programs read it:
// SSL_CERT_FILE and SSL_CERT_DIR, each where set and not empty.
TrustStore TrustStoreFromEnvironment(System& system);

// The bounds of every call of the real client. Connecting gives up after 30
// seconds; a transfer that receives nothing for stall_timeout fails ("no data
// received for 1m0s"); a call that takes longer than request_timeout fails,
// redirects included ("request took longer than 5m0s"); an answer body larger
// than max_body, counted after decoding, fails ("response body larger than
// 256 MiB") without being read further.
struct Limits {
  // The whole call, redirects included.
  std::chrono::milliseconds request_timeout = std::chrono::minutes(5);
  // The longest wait for the next byte of an answer, connecting included.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
  // The largest answer body, after decoding (gzip/deflate undone).
  std::size_t max_body = std::size_t{256} << 20;
};

// Returns the real client on libcurl, for the whole run. Calls one at a time
// (Do) share one handle and reuse one kept-alive connection per host; requests
// in flight (Start) each have a handle of their own on libcurl's multi
// interface, over kept-alive HTTP/1.1 connections, or multiplexed over one
// HTTP/2 connection where the server offers it. The client:
//   - always verifies the server's certificate and host name against trust
//     (the system's store where trust leaves a kind unset);
//   - takes proxies from the environment (http_proxy, https_proxy, no_proxy);
//   - offers gzip/deflate and returns the decoded body;
//   - sends "User-Agent: ferrow/<version>" on every request;
//   - follows redirects itself: 301, 302, 307 and 308 re-send the same method
//     and body to the new location, 303 re-sends as GET without a body (HEAD
//     is kept), and the tenth redirect of one request ends it with an error;
//   - sends an Authorization header and the request's login (Basic, or
//     Digest once the origin has challenged for it; see auth.h) only to the
//     origin of the original request, never to another one a redirect leads
//     to.
// A failure reads `Get "URL": CAUSE` (see RequestError).
std::unique_ptr<Transport> NewCurlTransport(TrustStore trust = {}, const Limits& limits = Limits());

// Scheme, host and port of a URL, the port made explicit and the host in
// lower case: "https://h:443".
std::string Origin(const url::Url& u);

// The IANA standard reason phrase of a status code; "" when it has none.
std::string_view ReasonPhrase(int code);

// "Get", "Put", "Propfind": how a failed request names its method.
std::string MethodWord(std::string_view method);

// Returns the failure of one request: `Get "URL": CAUSE`, the method with its
// first letter upper case and the rest lower case, and the URL with any
// password shown as xxxxx.
Error RequestError(std::string_view method, std::string_view url, std::string_view cause);

}  // namespace ferrow::http
