#include "platform/http/curl_multi.h"

#include <algorithm>
#include <vector>

namespace ferrow::http::internal {

struct CurlMulti::Transfer {
  Request request;
  Completion done;
  Hops hops;
  Clock::time_point deadline;
  CURL* easy = nullptr;
  std::string digest_origin;  // the origin whose Digest challenge easy keeps
  std::unique_ptr<CurlCall> call;

  Transfer(Request r, Completion d, AuthSchemes& schemes)
      : request(std::move(r)), done(std::move(d)), hops(request, schemes) {}
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// A Digest origin's handles are kept between requests without a reset, so
// that each answers the next request with the nonce of its last challenge
// rather than drawing a new one: a handle new to the origin pays that round
// trip once, so a run pays it at most once per request it has in flight.
DigestHandles::~DigestHandles() {
  for (auto& [origin, handles] : handles_) {
    for (CURL* easy : handles) curl_easy_cleanup(easy);
  }
}

CURL* DigestHandles::Take(const std::string& origin) {
  auto found = handles_.find(origin);
  if (found == handles_.end() || found->second.empty()) return nullptr;
  CURL* easy = found->second.back();
  found->second.pop_back();
  return easy;
}

void DigestHandles::Put(const std::string& origin, CURL* easy) { handles_[origin].push_back(easy); }

CurlMulti::CurlMulti(const TrustStore& trust, const Limits& limits, AuthSchemes& schemes,
                     DigestHandles& digest_handles, Multiplexing& multiplexing)
    : trust_(trust),
      limits_(limits),
      schemes_(schemes),
      digest_handles_(digest_handles),
      multiplexing_(multiplexing) {
  multi_ = curl_multi_init();
  if (multi_ != nullptr) curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

CurlMulti::~CurlMulti() {
  for (auto& transfer : transfers_) {
    if (transfer->easy != nullptr) curl_multi_remove_handle(multi_, transfer->easy);
  }
  transfers_.clear();
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

void CurlMulti::Start(Request request, Completion done) {
  auto transfer = std::make_unique<Transfer>(std::move(request), std::move(done), schemes_);
  if (multi_ == nullptr) {
    transfer->done(RequestError(transfer->request.method, transfer->request.url, "cannot start the HTTP client"));
    return;
  }
  if (Error e = transfer->hops.Begin(); !e.ok()) {
    transfer->done(e);
    return;
  }
  transfer->deadline = Clock::now() + limits_.request_timeout;
  Transfer& t = *transfer;
  transfers_.push_back(std::move(transfer));
  if (!Send(t)) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->get() == &t) {
        transfers_.erase(it);
        break;
      }
    }
  }
}

bool CurlMulti::Send(Transfer& t) {
  if (Clock::now() >= t.deadline) {
    t.done(RequestError(t.request.method, t.hops.hop().url, TookTooLong(limits_)));
    return false;
  }
  // Resetting keeps the open connections but forgets a Digest challenge: a
  // handle that answered the origin's last one is kept as it is. This rests
  // on behaviour libcurl does not document: a handle keeps the Digest
  // challenge it last answered across transfers, whatever options are set
  // anew in between, and answers the next request with it at once (the nonce
  // count one up), until curl_easy_reset makes it forget. Checked with
  // libcurl 7.88.1 (Debian 7.88.1-10+deb12u15); the test
  // HttpTest.LibcurlKeepsADigestChallengeOnAHandleUntilItIsReset fails if an
  // upgrade changes it.
  const std::string digest_origin = t.hops.DigestOrigin();
  if (t.easy != nullptr && (digest_origin.empty() || t.digest_origin != digest_origin)) {
    curl_easy_reset(t.easy);
  }
  if (t.easy == nullptr && !digest_origin.empty()) t.easy = digest_handles_.Take(digest_origin);
  if (t.easy == nullptr) t.easy = curl_easy_init();
  if (t.easy == nullptr) {
    t.done(RequestError(t.request.method, t.request.url, "cannot start the HTTP client"));
    return false;
  }
  t.digest_origin = digest_origin;
  t.call = std::make_unique<CurlCall>(t.hops.hop(), t.hops.target(), t.deadline, limits_, trust_);
  if (Error e = t.call->Setup(t.easy, t.hops.login(), t.hops.Sending()); !e.ok()) {
    Result<Response> answer = e;
    t.hops.Next(answer);
    t.done(std::move(answer));
    return false;
  }
  // Several requests to one server share its HTTP/2 connection once it is
  // up. Where the server is not known to offer HTTP/2, they start together:
  // waiting would send the first alone.
  curl_easy_setopt(t.easy, CURLOPT_PIPEWAIT, multiplexing_.Of(Origin(t.hops.target())) ? 1L : 0L);
  curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
  curl_multi_add_handle(multi_, t.easy);
  return true;
}

void CurlMulti::Finished(std::list<std::unique_ptr<Transfer>>::iterator it, CURLcode code) {
  Transfer& t = **it;
  curl_multi_remove_handle(multi_, t.easy);
  Result<Response> answer = t.call->Finish(t.easy, code);
  if (code == CURLE_OK) multiplexing_.Saw(Origin(t.hops.target()), t.easy);
  if (t.hops.Next(answer)) {
    if (!Send(t)) transfers_.erase(it);  // Send has passed on why not
    return;                              // else the redirect's next hop is under way
  }
  // Taken off the list before done runs: done may start requests.
  std::unique_ptr<Transfer> own = std::move(*it);
  transfers_.erase(it);
  if (code == CURLE_OK) Release(*own);
  own->done(std::move(answer));
}

void CurlMulti::Release(Transfer& t) {
  if (t.easy == nullptr || t.digest_origin.empty()) return;
  curl_easy_setopt(t.easy, CURLOPT_PRIVATE, nullptr);
  digest_handles_.Put(t.digest_origin, t.easy);
  t.easy = nullptr;
}

namespace {

// The steady clock's time at the system clock's until, so that a step of the
// wall clock while waiting changes no wait; max stays max.
Clock::time_point SteadyUntil(std::chrono::system_clock::time_point until) {
  if (until == std::chrono::system_clock::time_point::max()) return Clock::time_point::max();
  const auto left = until - std::chrono::system_clock::now();
  // Beyond a day is as good as never for one wait, and keeps the sum in range.
  const auto day = std::chrono::hours(24);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::clamp<decltype(left)>(left, {}, day));
}

}  // namespace

size_t CurlMulti::Poll(std::chrono::system_clock::time_point until) {
  if (multi_ == nullptr) return 0;
  const bool forever = until == std::chrono::system_clock::time_point::max();
  if (transfers_.empty() && forever) return 0;
  const Clock::time_point deadline = SteadyUntil(until);
  for (;;) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    bool answered = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      const CURLcode code = msg->data.result;
      for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
        if (it->get() == t) {
          Finished(it, code);
          break;
        }
      }
      answered = true;
    }
    if (answered) return transfers_.size();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return transfers_.size();
    // Waits for a socket, libcurl's own next timer, or the caller's time.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    int timeout = static_cast<int>(std::clamp<long long>(wait, 0, 1000));
    long curl_timeout = -1;
    curl_multi_timeout(multi_, &curl_timeout);
    if (curl_timeout >= 0) timeout = std::min<int>(timeout, static_cast<int>(curl_timeout));
    if (transfers_.empty()) {
      if (forever) return 0;
      curl_multi_poll(multi_, nullptr, 0, timeout, nullptr);
      if (Clock::now() >= deadline) return 0;
      continue;
    }
    curl_multi_poll(multi_, nullptr, 0, timeout, nullptr);
  }
}

}  // namespace ferrow::http::internal
