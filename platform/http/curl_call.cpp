#include "platform/http/curl_call.h"

#include <algorithm>
#include <cstring>

#include "build_config.h"
#include "platform/text/append_within.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace ferrow::http::internal {
namespace {

// Requests of one call after the first: the tenth redirect answer ends the
// call.
constexpr int kMaxRequests = 10;
constexpr long kConnectTimeoutSeconds = 30;

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// What one curl transfer collects: the head of the last answer (interim 1xx
// answers are replaced by the final one) and the body, and what it watches:
// the time of the last byte moved, the call's deadline and the body limit.
struct Collected {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
  bool head_done = false;  // the final answer's head has been read whole

  const Limits* limits = nullptr;
  const BodySink* sink = nullptr;  // null or empty: keep the body
  Clock::time_point deadline;
  Clock::time_point last_progress;
  curl_off_t moved = -1;        // bytes sent and received at the last look
  std::size_t body_bytes = 0;   // of this answer, kept or passed on
  std::string stopped;          // why the transfer was stopped, if it was

  bool Sinking() const { return sink != nullptr && *sink && status >= 200 && status <= 299; }
};

// The overall limit's failure.
std::string TookTooLong(const Limits& limits) {
  return "request took longer than " + DurationText(limits.request_timeout);
}

namespace {

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Collected& c = *static_cast<Collected*>(user);
  const size_t n = size * count;
  c.last_progress = Clock::now();
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A status line opens a new answer (after "100 Continue" and the like).
    c.status = 0;
    c.reason.clear();
    c.headers.clear();
    c.head_done = false;
    c.body.clear();
    c.body_bytes = 0;
    std::string_view rest = Trim(line);
    const size_t sp = rest.find(' ');
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    const size_t sp2 = rest.find(' ');
    for (char ch : rest.substr(0, sp2)) {
      if (ch >= '0' && ch <= '9') c.status = c.status * 10 + (ch - '0');
    }
    if (sp2 != std::string_view::npos) c.reason = std::string(Trim(rest.substr(sp2 + 1)));
    return n;
  }
  if (Trim(line).empty()) {
    if (c.status >= 200) c.head_done = true;
    return n;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !c.headers.empty()) {
    // An obsolete folded continuation of the previous header.
    c.headers.back().value += ' ';
    c.headers.back().value += Trim(line);
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  c.headers.push_back(Header{std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
  return n;
}

// Returning less than it was handed makes libcurl end the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Collected& c = *static_cast<Collected*>(user);
  const size_t n = size * count;
  if (n > c.limits->max_body - c.body_bytes) {
    c.stopped = "response body larger than " + SizeText(c.limits->max_body);
    return 0;
  }
  c.body_bytes += n;
  if (c.Sinking()) {
    if (Error e = (*c.sink)(std::string_view(data, n)); !e.ok()) {
      c.stopped = e.text();
      return 0;
    }
    return n;
  }
  AppendWithin(c.body, std::string_view(data, n), c.limits->max_body);
  return n;
}

// Called by libcurl often while bytes move and about once a second while
// none do; a non-zero return ends the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  Collected& c = *static_cast<Collected*>(user);
  const Clock::time_point now = Clock::now();
  if (received + sent != c.moved) {
    c.moved = received + sent;
    c.last_progress = now;
  }
  if (now >= c.deadline) {
    c.stopped = TookTooLong(*c.limits);
    return 1;
  }
  if (now - c.last_progress >= c.limits->stall_timeout) {
    c.stopped = "no data received for " + DurationText(c.limits->stall_timeout);
    return 1;
  }
  return 0;
}

}  // namespace

std::string TransferCause(CURLcode code, const url::Url& target, std::string_view error_text, long os_errno) {
  std::string text;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      text = "could not resolve host " + target.Hostname();
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      text = "could not resolve the proxy's host";
      break;
    case CURLE_COULDNT_CONNECT:
      text = "could not connect to " + Origin(target);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // The call's own limits are told by what watches them (OnProgress, the
      // deadline); what is left is the time-out for connecting.
      text = "could not connect within " + DurationText(std::chrono::seconds(kConnectTimeoutSeconds));
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
      // What is wrong with a certificate or a handshake is known to the TLS
      // library alone: libcurl's message for these names it and no timing.
      text = std::string(curl_easy_strerror(code));
      if (!error_text.empty() && error_text != text) text += ": " + std::string(error_text);
      break;
    default:
      text = std::string(curl_easy_strerror(code));
      break;
  }
  const bool os_reason = code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR;
  if (os_reason && os_errno != 0) text += ": " + std::string(std::strerror(static_cast<int>(os_errno)));
  return text;
}

namespace {

// Sets the login of one request on the handle, to be sent with scheme; no
// login clears it. Basic goes out with the first request; Digest answers
// the server's challenge, kept by the handle from the last one.
void ConfigureLogin(CURL* curl, const Login* login, AuthScheme scheme) {
  if (login == nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
    curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, nullptr);
    return;
  }
  if (!login->bearer.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
    curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, login->bearer.c_str());
    return;
  }
  unsigned long mask = CURLAUTH_BASIC;
  switch (scheme) {
    case AuthScheme::kBasic: mask = CURLAUTH_BASIC; break;
    case AuthScheme::kDigest: mask = CURLAUTH_DIGEST; break;
  }
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, mask);
  curl_easy_setopt(curl, CURLOPT_USERNAME, login->user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, login->password.c_str());
}

}  // namespace

CurlCall::CurlCall(const Request& request, const url::Url& target, Clock::time_point deadline,
                   const Limits& limits, const TrustStore& trust)
    : request_(request), target_(target), limits_(limits), trust_(trust), collected_(new Collected) {
  collected_->limits = &limits_;
  collected_->sink = &request_.body_sink;
  collected_->deadline = deadline;
}

CurlCall::~CurlCall() { curl_slist_free_all(list_); }

Error CurlCall::Setup(CURL* easy, const Login* login, AuthScheme scheme) {
  if (target_.scheme != "http" && target_.scheme != "https") {
    return Errorf("unsupported protocol scheme %q", target_.scheme);
  }
  if (target_.host.empty()) return Error::Of("no Host in request URL");

  Collected& collected = *collected_;
  collected.last_progress = Clock::now();
  // libcurl's own clock is a backstop for our watch in OnProgress.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(collected.deadline - collected.last_progress);

  // The user information goes to libcurl as the login, never in the URL.
  wire_url_ = target_.scheme + "://" + target_.host + target_.RequestUri();
  const Headers& headers = request_.headers;
  ConfigureLogin(easy, login, scheme);

  for (const Header& h : headers) {
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    list_ = curl_slist_append(list_, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no form content type of
  // libcurl's own on a body.
  list_ = curl_slist_append(list_, "Expect:");
  const bool has_body = !request_.body.empty() || request_.method == "PUT" || request_.method == "POST";
  if (has_body && GetHeader(headers, "Content-Type").empty()) list_ = curl_slist_append(list_, "Content-Type:");

  user_agent_ = "ferrow/" + std::string(kVersion);
  curl_easy_setopt(easy, CURLOPT_URL, wire_url_.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed by this client, not by libcurl, so that the login
  // and Authorization go only to the original origin.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trust_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, trust_.ca_file.c_str());
  if (!trust_.ca_dir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, trust_.ca_dir.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1) + 1000));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list_);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collected);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &collected);

  // A handle kept from the last request still holds its method and body
  // (dropping the body makes it a POST: GET comes last).
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (request_.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request_.method != "GET" || !request_.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    if (has_body) {
      // The body goes out in one piece with its exact Content-Length.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
    }
  }
  return Error();
}

Result<Response> CurlCall::Finish(CURL* easy, CURLcode code) {
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  Collected& collected = *collected_;

  Response response;
  response.status = collected.status;
  response.reason = std::move(collected.reason);
  response.headers = std::move(collected.headers);
  response.body = std::move(collected.body);
  response.url = target_.String();
  if (code != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    std::string text = collected.stopped;
    if (text.empty() && code == CURLE_OPERATION_TIMEDOUT && Clock::now() >= collected.deadline) {
      text = TookTooLong(limits_);
    }
    if (text.empty()) text = TransferCause(code, target_, error_text_, os_errno);
    if (!collected.head_done) return Error::Of(text);
    // The head arrived and the body broke off: the caller still learns
    // the status (see Transport::Do).
    response.body_error = Error::Of(text);
    return response;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) response.status = static_cast<int>(status);
  // The body is passed on decoded, so the encoding and the length on the
  // wire no longer describe it.
  const std::string_view encoding = GetHeader(response.headers, "Content-Encoding");
  if (!encoding.empty() && !EqualFold(encoding, "identity")) {
    RemoveHeader(response.headers, "Content-Encoding");
    RemoveHeader(response.headers, "Content-Length");
  }
  return response;
}

AuthScheme AuthSchemes::Of(const std::string& origin) const {
  auto found = schemes_.find(origin);
  return found == schemes_.end() ? AuthScheme::kBasic : found->second;
}

bool AuthSchemes::SchemeChanged(const std::string& origin, AuthScheme sent, const Response& response) {
  if (response.status != 401 || sent != AuthScheme::kBasic) return false;
  // Another request in flight at the same time may have switched the
  // origin already; this one was still sent with Basic.
  if (Of(origin) != sent) return true;
  if (PickScheme(response.headers) != AuthScheme::kDigest) return false;
  schemes_[origin] = AuthScheme::kDigest;
  return true;
}

void Multiplexing::Saw(const std::string& origin, CURL* easy) {
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  if (version >= CURL_HTTP_VERSION_2) {
    origins_.insert(origin);
  } else {
    origins_.erase(origin);
  }
}

bool Multiplexing::Of(const std::string& origin) const { return origins_.contains(origin); }

Hops::Hops(const Request& request, AuthSchemes& schemes)
    : request_(request), schemes_(schemes), login_(request.login), hop_(request) {}

Error Hops::Begin() {
  Result<url::Url> first = url::Parse(request_.url);
  if (!first.ok()) return RequestError(request_.method, request_.url, first.error().text());
  origin_ = Origin(first.value());
  // The login goes to the origin it was meant for, nowhere else; one
  // written in the URL wins.
  if (first.value().has_user) login_ = Login{first.value().username, first.value().password};
  target_ = std::move(first.value());
  sent_ = 1;
  return Error();
}

const Login* Hops::login() const {
  if (!login_ || Origin(target_) != origin_ || !GetHeader(hop_.headers, "Authorization").empty()) return nullptr;
  return &*login_;
}

AuthScheme Hops::scheme() const { return schemes_.Of(Origin(target_)); }

AuthScheme Hops::Sending() {
  sent_scheme_ = scheme();
  return sent_scheme_;
}

std::string Hops::DigestOrigin() const {
  return login() != nullptr && scheme() == AuthScheme::kDigest ? Origin(target_) : std::string();
}

bool Hops::Next(Result<Response>& answer) {
  if (!answer.ok()) {
    answer = RequestError(request_.method, hop_.url, answer.error().text());
    return false;
  }
  Response& response = answer.value();
  if (login() != nullptr && login()->bearer.empty() && !challenged_ &&
      schemes_.SchemeChanged(origin_, sent_scheme_, response)) {
    challenged_ = true;
    return true;
  }
  const std::string_view location = GetHeader(response.headers, "Location");
  if (!IsRedirect(response.status) || location.empty()) {
    if (!response.body_error.ok()) {
      response.body_error = RequestError(request_.method, hop_.url, response.body_error.text());
    }
    return false;
  }
  // A redirect's own body is of no use, whole or not.

  Result<url::Url> next = target_.Parse(location);
  if (!next.ok()) {
    answer = RequestError(request_.method, hop_.url,
                          Format("failed to parse Location header %q: %s", url::Redact(location), next.error()));
    return false;
  }
  hop_.url = next.value().String();
  if (sent_ >= kMaxRequests) {
    answer = RequestError(request_.method, hop_.url, "stopped after 10 redirects");
    return false;
  }
  ++sent_;

  // 303 asks for the result with a GET; the other redirects re-send the
  // same request elsewhere (RFC 9110 section 15.4).
  if (response.status == 303 && hop_.method != "HEAD") {
    hop_.method = "GET";
    hop_.body.clear();
    RemoveHeader(hop_.headers, "Content-Type");
    RemoveHeader(hop_.headers, "Content-Length");
  }
  // Credentials go to the origin they were meant for, nowhere else.
  if (Origin(next.value()) != origin_) {
    for (const char* name : {"Authorization", "WWW-Authenticate", "Cookie", "Cookie2"}) {
      RemoveHeader(hop_.headers, name);
    }
  }
  target_ = std::move(next.value());
  return true;
}

}  // namespace ferrow::http::internal
