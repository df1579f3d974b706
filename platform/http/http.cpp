#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "build_config.h"
#include "platform/http/auth.h"
#include "platform/text/append_within.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/url/url.h"

namespace ferrow::http {
namespace {

// Requests of one call after the first: the tenth redirect answer ends the
// call.
constexpr int kMaxRequests = 10;
constexpr long kConnectTimeoutSeconds = 30;

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Clock = std::chrono::steady_clock;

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
  std::size_t body_bytes = 0;   // of this answer, kept or handed on
  std::string stopped;          // why the transfer was stopped, if it was

  bool Sinking() const { return sink != nullptr && *sink && status >= 200 && status <= 299; }
};

// The overall limit's failure.
std::string TookTooLong(const Limits& limits) {
  return "request took longer than " + DurationText(limits.request_timeout);
}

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
      if (IsDigit(ch)) c.status = c.status * 10 + (ch - '0');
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

// The cause of a failed transfer: libcurl's message without its timing (so
// the same failure reads the same on every run), and the operating system's
// reason for a failed connect.
std::string Cause(CURLcode code, const char* error_text, long os_errno) {
  std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
  if (const size_t after = text.find(" after "); after != std::string::npos) {
    const size_t ms = text.find(" ms", after);
    if (ms != std::string::npos) text.erase(after, ms + 3 - after);
  }
  if (code == CURLE_COULDNT_CONNECT && os_errno != 0) {
    text += " (";
    text += std::strerror(static_cast<int>(os_errno));
    text += ")";
  }
  return text;
}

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

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(TrustStore trust, const Limits& limits) : trust_(std::move(trust)), limits_(limits) {
    GlobalInit();
    curl_ = curl_easy_init();
  }
  ~CurlTransport() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> Do(const Request& request) override {
    if (curl_ == nullptr) return RequestError(request.method, request.url, "cannot start the HTTP client");
    Result<url::Url> first = url::Parse(request.url);
    if (!first.ok()) return RequestError(request.method, request.url, first.error().text());
    const std::string origin = Origin(first.value());
    const Clock::time_point deadline = Clock::now() + limits_.request_timeout;

    // The login goes to the origin it was meant for, nowhere else; one
    // written in the URL wins.
    std::optional<Login> login = request.login;
    if (first.value().has_user) login = Login{first.value().username, first.value().password};
    bool challenged = false;  // the request was sent again for a Digest challenge

    Request hop = request;
    url::Url target = std::move(first.value());
    for (int sent = 1;; ++sent) {
      if (Clock::now() >= deadline) return RequestError(request.method, hop.url, TookTooLong(limits_));
      const bool own_origin = Origin(target) == origin;
      const Login* hop_login = login && own_origin && GetHeader(hop.headers, "Authorization").empty() ? &*login
                                                                                                       : nullptr;
      Result<Response> answer = Send(hop, target, deadline, hop_login);
      if (!answer.ok()) return RequestError(request.method, hop.url, answer.error().text());
      Response& response = answer.value();
      if (hop_login != nullptr && hop_login->bearer.empty() && !challenged && SwitchesToDigest(origin, response)) {
        challenged = true;
        --sent;
        continue;
      }
      const std::string_view location = GetHeader(response.headers, "Location");
      if (!IsRedirect(response.status) || location.empty()) {
        if (!response.body_error.ok()) {
          response.body_error = RequestError(request.method, hop.url, response.body_error.text());
        }
        return answer;
      }
      // A redirect's own body is of no use, whole or not.

      Result<url::Url> next = target.Parse(location);
      if (!next.ok()) {
        return RequestError(request.method, hop.url,
                            Format("failed to parse Location header %q: %s", url::Redact(location), next.error()));
      }
      hop.url = next.value().String();
      if (sent >= kMaxRequests) return RequestError(request.method, hop.url, "stopped after 10 redirects");

      // 303 asks for the result with a GET; the other redirects re-send the
      // same request elsewhere (RFC 9110 section 15.4).
      if (response.status == 303 && hop.method != "HEAD") {
        hop.method = "GET";
        hop.body.clear();
        RemoveHeader(hop.headers, "Content-Type");
        RemoveHeader(hop.headers, "Content-Length");
      }
      // Credentials go to the origin they were meant for, nowhere else.
      if (Origin(next.value()) != origin) {
        for (const char* name : {"Authorization", "WWW-Authenticate", "Cookie", "Cookie2"}) {
          RemoveHeader(hop.headers, name);
        }
      }
      target = std::move(next.value());
    }
  }

 private:
  // Whether a 401 answer to a Basic login offers Digest: Digest is then the
  // origin's scheme for the rest of the run.
  bool SwitchesToDigest(const std::string& origin, const Response& response) {
    if (response.status != 401 || SchemeOf(origin) != AuthScheme::kBasic) return false;
    if (PickScheme(response.headers) != AuthScheme::kDigest) return false;
    schemes_[origin] = AuthScheme::kDigest;
    return true;
  }

  AuthScheme SchemeOf(const std::string& origin) const {
    auto found = schemes_.find(origin);
    return found == schemes_.end() ? AuthScheme::kBasic : found->second;
  }

  // One request, no redirect followed. The error is the bare cause.
  Result<Response> Send(const Request& request, const url::Url& target, Clock::time_point deadline,
                        const Login* login) {
    if (target.scheme != "http" && target.scheme != "https") {
      return Errorf("unsupported protocol scheme %q", target.scheme);
    }
    if (target.host.empty()) return Error::Of("no Host in request URL");

    // Resetting keeps the open connections but forgets a Digest challenge:
    // the handle keeps its options while it answers one origin's.
    const std::string origin = Origin(target);
    const AuthScheme scheme = SchemeOf(origin);
    const bool keeps_digest = login != nullptr && scheme == AuthScheme::kDigest;
    if (!keeps_digest || digest_origin_ != origin) curl_easy_reset(curl_);
    digest_origin_ = keeps_digest ? origin : "";
    Collected collected;
    collected.limits = &limits_;
    collected.sink = &request.body_sink;
    collected.deadline = deadline;
    collected.last_progress = Clock::now();
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_slist* list = Configure(request, target, login, scheme, collected, error_text);
    const CURLcode code = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(list);
    return Collect(code, collected, target, error_text);
  }

  // Sets up the transfer of one request, with login (if any) sent with
  // scheme, into collected, its errors into error_text; returns the header
  // list, which the caller frees after the transfer.
  curl_slist* Configure(const Request& request, const url::Url& target, const Login* login, AuthScheme scheme,
                        Collected& collected, char* error_text) {
    // libcurl's own clock is a backstop for our watch in OnProgress.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(collected.deadline - collected.last_progress);

    // The user information goes to libcurl as the login, never in the URL.
    const std::string wire_url = target.scheme + "://" + target.host + target.RequestUri();
    const Headers& headers = request.headers;
    ConfigureLogin(curl_, login, scheme);

    curl_slist* list = nullptr;
    for (const Header& h : headers) {
      const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      list = curl_slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" round trip, and no form content type of
    // libcurl's own on a body.
    list = curl_slist_append(list, "Expect:");
    const bool has_body = !request.body.empty() || request.method == "PUT" || request.method == "POST";
    if (has_body && GetHeader(headers, "Content-Type").empty()) list = curl_slist_append(list, "Content-Type:");

    // libcurl keeps its own copies of the strings set here.
    const std::string user_agent = "ferrow/" + std::string(kVersion);
    curl_easy_setopt(curl_, CURLOPT_URL, wire_url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust_.ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, trust_.ca_file.c_str());
    if (!trust_.ca_dir.empty()) curl_easy_setopt(curl_, CURLOPT_CAPATH, trust_.ca_dir.c_str());
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1) + 1000));
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &collected);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &collected);

    // A handle kept from the last request still holds its method and body
    // (dropping the body makes it a POST: GET comes last).
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    if (request.method == "GET" && request.body.empty()) {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (has_body) {
        // The body goes out in one piece with its exact Content-Length.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body.data());
      }
    }
    return list;
  }

  // The answer of a finished transfer, or the cause of its failure.
  Result<Response> Collect(CURLcode code, Collected& collected, const url::Url& target, const char* error_text) {
    Response response;
    response.status = collected.status;
    response.reason = std::move(collected.reason);
    response.headers = std::move(collected.headers);
    response.body = std::move(collected.body);
    response.url = target.String();
    if (code != CURLE_OK) {
      long os_errno = 0;
      curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &os_errno);
      std::string text = collected.stopped;
      if (text.empty() && code == CURLE_OPERATION_TIMEDOUT && Clock::now() >= collected.deadline) {
        text = TookTooLong(limits_);
      }
      if (text.empty()) text = Cause(code, error_text, os_errno);
      if (!collected.head_done) return Error::Of(text);
      // The head arrived and the body broke off: the caller still learns
      // the status (see Do).
      response.body_error = Error::Of(text);
      return response;
    }
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0) response.status = static_cast<int>(status);
    // The body is handed on decoded, so the encoding and the length on the
    // wire no longer describe it.
    const std::string_view encoding = GetHeader(response.headers, "Content-Encoding");
    if (!encoding.empty() && !EqualFold(encoding, "identity")) {
      RemoveHeader(response.headers, "Content-Encoding");
      RemoveHeader(response.headers, "Content-Length");
    }
    return response;
  }

  TrustStore trust_;
  const Limits limits_;
  CURL* curl_ = nullptr;
  std::map<std::string, AuthScheme> schemes_;  // by origin; Basic when absent
  std::string digest_origin_;  // the origin whose Digest challenge the handle keeps
};

}  // namespace

Transport::~Transport() = default;

std::string Origin(const url::Url& u) {
  std::string port = u.Port();
  if (port.empty()) port = u.scheme == "https" ? "443" : "80";
  return u.scheme + "://" + ToLower(u.Hostname()) + ":" + port;
}

std::string_view GetHeader(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return {};
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  RemoveHeader(headers, name);
  headers.push_back(Header{std::string(name), std::move(value)});
}

void RemoveHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return EqualFold(h.name, name); });
}

Result<Response> Whole(Result<Response> answer) {
  if (answer.ok() && !answer.value().body_error.ok()) return answer.value().body_error;
  return answer;
}

TrustStore TrustStoreFromEnvironment(System& system) {
  TrustStore trust;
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
  if (!out.empty()) out[0] = ToUpper(out[0]);
  return out;
}

Error RequestError(std::string_view method, std::string_view url, std::string_view cause) {
  return Errorf("%s %q: %s", MethodWord(method), url::Redact(url), cause);
}

}  // namespace ferrow::http
