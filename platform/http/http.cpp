/*
 * The real libcurl client and the helpers shared by every Transport. CurlTransport serves
 * one-at-a-time calls through Do with a single easy handle, walking each request's hops until Hops
 * stops asking for another. Start creates a CurlMulti on first use and gives it the same trust
 * store, limits, auth schemes, Digest handle pool and multiplexing record. Easy handles move
 * between the two paths through digest_handles_: Start parks a handle that holds a Digest
 * challenge there, and Send takes one back for the origin it needs. The free functions build
 * origins, header edits, reason phrases and error text.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/http/curl_call.h"
#include "platform/http/curl_multi.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/url/url.h"

namespace ferrow::http {
namespace {

void GlobalInit() {
  static std::once_flag once;
  // libcurl's global setup must run before any handle is made, and call_once runs it a single time
  // even when several transports are built at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(TrustStore trust, const Limits& limits) : trust_(std::move(trust)), limits_(limits) {
    GlobalInit();
    // curl_easy_init can return null; Do tries again before each call and fails with "cannot start
    // the HTTP client" if it is still null.
    curl_ = curl_easy_init();
  }
  ~CurlTransport() override {
    // The requests in flight are torn down before the one-at-a-time handle is freed, while
    // digest_handles_, which is destroyed after this body, still exists to take back their
    // handles.
    multi_.reset();
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> Do(const Request& request) override {
    if (curl_ == nullptr) curl_ = curl_easy_init();
    if (curl_ == nullptr) return RequestError(request.method, request.url, "cannot start the HTTP client");
    internal::Hops hops(request, schemes_);
    if (Error e = hops.Begin(); !e.ok()) return e;
    // A single deadline covers every hop, so redirects and auth round trips all count against one
    // request_timeout.
    const internal::Clock::time_point deadline = internal::Clock::now() + limits_.request_timeout;
    for (;;) {
      if (internal::Clock::now() >= deadline) {
        return RequestError(request.method, hops.hop().url, internal::TookTooLong(limits_));
      }
      Result<Response> answer = Send(hops, deadline);
      // Next reads the answer and moves hops on when another hop follows, such as a redirect or a
      // login challenge; when it returns false, this answer or error is final.
      if (!hops.Next(answer)) return answer;
    }
  }

  void Start(Request request, Completion done) override {
    if (!multi_) {
      multi_ = std::make_unique<internal::CurlMulti>(trust_, limits_, schemes_, digest_handles_, multiplexing_);
    }
    // The handle that answered a Digest challenge goes to the requests in
    // flight, so that the first of them needs no round trip of its own.
    if (!digest_origin_.empty()) {
      digest_handles_.Put(digest_origin_, curl_);
      // The parked handle now belongs to the pool; the fresh one may be null, which Do handles by
      // trying curl_easy_init again.
      curl_ = curl_easy_init();
      digest_origin_.clear();
    }
    multi_->Start(std::move(request), std::move(done));
  }
  size_t Poll(std::chrono::system_clock::time_point until) override {
    if (!multi_) return Transport::Poll(until);
    return multi_->Poll(until);
  }

 private:
  // The current hop of hops, no redirect followed. The error is the bare
  // cause.
  Result<Response> Send(internal::Hops& hops, internal::Clock::time_point deadline) {
    // Resetting keeps the open connections but forgets a Digest challenge:
    // the handle keeps its options while it answers one origin's.
    // One kept by the requests in flight serves as well.
    const std::string digest_origin = hops.DigestOrigin();
    // The handle is reused as it is only when it already answered this same Digest origin. For
    // example, holding A's challenge and sending to A changes nothing; sending to B takes B's
    // pooled handle or resets.
    if (digest_origin.empty() || digest_origin_ != digest_origin) {
      CURL* kept = digest_origin.empty() ? nullptr : digest_handles_.Take(digest_origin);
      if (kept == nullptr) {
        curl_easy_reset(curl_);
      } else {
        // A handle with no Digest challenge is worth nothing to the pool and is freed; one that
        // holds a challenge is parked under its origin.
        if (digest_origin_.empty()) {
          curl_easy_cleanup(curl_);
        } else {
          digest_handles_.Put(digest_origin_, curl_);
        }
        curl_ = kept;
      }
    }
    digest_origin_ = digest_origin;
    internal::CurlCall call(hops.hop(), hops.target(), deadline, limits_, trust_);
    if (Error e = call.Setup(curl_, hops.login(), hops.Sending()); !e.ok()) return e;
    const CURLcode code = curl_easy_perform(curl_);
    // Only a transfer that completed tells multiplexing_ about its origin's connection, and the
    // requests in flight consult that record.
    if (code == CURLE_OK) multiplexing_.Saw(Origin(hops.target()), curl_);
    return call.Finish(curl_, code);
  }

  TrustStore trust_;
  const Limits limits_;
  CURL* curl_ = nullptr;
  internal::AuthSchemes schemes_;
  internal::Multiplexing multiplexing_;
  internal::DigestHandles digest_handles_;  // after curl_'s cleanup, before multi_'s
  std::string digest_origin_;  // the origin whose Digest challenge the handle keeps
  std::unique_ptr<internal::CurlMulti> multi_;
};

}  // namespace

Transport::~Transport() = default;

std::string Origin(const url::Url& u) {
  std::string port = u.Port();
  if (port.empty()) port = u.scheme == "https" ? "443" : "80";
  return u.scheme + "://" + ToLower(u.Hostname()) + ":" + port;
}

// The default answers the request at once, inside Start itself, so nothing is ever left in flight.
void Transport::Start(Request request, Completion done) { done(Do(request)); }

size_t Transport::Poll(std::chrono::system_clock::time_point until) {
  // With nothing in flight, Poll only waits; time_point::max() means return at once instead of
  // sleeping forever.
  if (until != std::chrono::system_clock::time_point::max()) std::this_thread::sleep_until(until);
  return 0;
}

void FinishAll(Transport& transport) {
  // Each Poll waits only while requests are in flight, and the loop ends when Poll reports none
  // left, which the default Poll does on its first call.
  while (transport.Poll(std::chrono::system_clock::time_point::max()) > 0) {
  }
}

std::string_view GetHeader(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return {};
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  // Removing first leaves a single header of that name, at the end, whatever case the earlier ones
  // used.
  RemoveHeader(headers, name);
  headers.push_back(Header{std::string(name), std::move(value)});
}

void RemoveHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return EqualFold(h.name, name); });
}

Result<Response> Whole(Result<Response> answer) {
  // Failures and whole answers pass through unchanged.
  if (answer.ok() && !answer.value().body_error.ok()) return answer.value().body_error;
  return answer;
}

TrustStore TrustStoreFromEnvironment(System& system) {
  TrustStore trust;
  // An unset variable gives "", which leaves the system's default of that kind in place.
  trust.ca_file = system.GetEnv("SSL_CERT_FILE").value_or("");
  trust.ca_dir = system.GetEnv("SSL_CERT_DIR").value_or("");
  return trust;
}

std::unique_ptr<Transport> NewCurlTransport(TrustStore trust, const Limits& limits) {
  return std::make_unique<CurlTransport>(std::move(trust), limits);
}

std::string_view ReasonPhrase(int code) {
  // The IANA HTTP Status Code Registry.
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string MethodWord(std::string_view method) {
  std::string out = ToLower(method);
  // For example, "PROPFIND" becomes "propfind" and then "Propfind"; an empty method stays empty.
  if (!out.empty()) out[0] = ToUpper(out[0]);
  return out;
}

Error RequestError(std::string_view method, std::string_view url, std::string_view cause) {
  // Redact is applied before the URL enters the message, so a password in it never reaches the
  // error text.
  return Errorf("%s %q: %s", MethodWord(method), url::Redact(url), cause);
}

}  // namespace ferrow::http
