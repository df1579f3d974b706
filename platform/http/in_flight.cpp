#include "platform/http/in_flight.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/http/rate_limit.h"
#include "platform/text/ascii.h"

namespace ferrow::http {
namespace {

using TimePoint = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;

class InFlightTransport final : public Transport {
 public:
  InFlightTransport(Transport& inner, System& system, InFlightLimits limits)
      : inner_(inner), system_(system), limits_(limits) {
    limits_.jobs = std::max<std::size_t>(limits_.jobs, 1);
  }

  Result<Response> Do(const Request& request) override { return inner_.Do(request); }

  void Start(Request request, Completion done) override {
    auto entry = std::make_shared<Entry>(Entry{std::move(request), std::move(done)});
    if (completing_ > 0) {
      // A follow-up goes ahead of those waiting, right after the last one
      // the same completion started while that one still waits: the
      // follow-ups of one answer keep the order they were started in.
      auto at = std::find(queue_.begin(), queue_.end(), last_follow_up_);
      at = at == queue_.end() ? queue_.begin() : at + 1;
      last_follow_up_ = entry;
      queue_.insert(at, std::move(entry));
    } else {
      queue_.push_back(std::move(entry));
    }
    Pump();
  }

  size_t Poll(TimePoint until) override {
    Requeue();
    Pump();
    if (Left() == 0) return 0;
    TimePoint next = until;
    for (const auto& entry : backing_off_) next = std::min(next, entry->due);
    inner_.Poll(next);
    Requeue();
    Pump();
    return Left();
  }

 private:
  struct Entry {
    Request request;
    Completion done;
    TimePoint deadline{};
    TimePoint due{};
    int retries = 0;
    bool sent = false;
    bool company = false;      // others were in flight when it was sent
    uint64_t send_number = 0;  // of its last sending
    bool alone = false;        // sent once more alone after a 500
  };
  using EntryPtr = std::shared_ptr<Entry>;

  size_t Left() const { return running_ + queue_.size() + backing_off_.size() + to_send_alone_.size(); }

  size_t Room() const {
    const size_t limit = backing_off_.empty() ? limits_.jobs : std::max<size_t>(limits_.jobs / 2, 1);
    return running_ < limit ? limit - running_ : 0;
  }

  void Pump() {
    // A request to be sent alone waits for those in flight, and nothing
    // else is sent until it is answered.
    if (sent_alone_ != nullptr) return;
    if (!to_send_alone_.empty()) {
      if (running_ > 0) return;
      sent_alone_ = std::move(to_send_alone_.front());
      to_send_alone_.pop_front();
      Send(sent_alone_);
      return;
    }
    while (Room() > 0 && !queue_.empty()) {
      EntryPtr entry = std::move(queue_.front());
      queue_.pop_front();
      Send(std::move(entry));
    }
  }

  void Send(EntryPtr entry) {
    if (!entry->sent) {
      entry->sent = true;
      entry->deadline = system_.Now() + limits_.timeout;
    }
    entry->company = running_ > 0;
    entry->send_number = ++sends_;
    ++running_;
    const Request& request = entry->request;
    inner_.Start(request, [this, entry = std::move(entry)](Result<Response> answer) mutable {
      --running_;
      if (sent_alone_ == entry) sent_alone_ = nullptr;
      Answered(std::move(entry), std::move(answer));
    });
  }

  void Answered(EntryPtr entry, Result<Response> answer) {
    const bool had_company = entry->company || sends_ != entry->send_number;
    if (answer.ok() && answer.value().status == 500 && had_company && !entry->alone) {
      entry->alone = true;
      to_send_alone_.push_back(std::move(entry));
      Pump();
      return;
    }
    if (answer.ok() && AsksToWait(answer.value()) && entry->retries < limits_.retries) {
      const TimePoint now = system_.Now();
      const milliseconds wait = RetryAfter(answer.value().headers, now)
                                    .value_or(milliseconds(1000) * (1 << entry->retries));
      if (now + wait <= entry->deadline) {
        ++entry->retries;
        entry->due = now + wait;
        backing_off_.push_back(std::move(entry));
        return;
      }
    }
    EntryPtr outer = std::move(last_follow_up_);
    last_follow_up_ = nullptr;
    ++completing_;
    entry->done(std::move(answer));
    --completing_;
    last_follow_up_ = std::move(outer);
  }

  // Requests whose wait is over go ahead of the others, earliest first.
  void Requeue() {
    if (backing_off_.empty()) return;
    const TimePoint now = system_.Now();
    std::stable_sort(backing_off_.begin(), backing_off_.end(),
                     [](const EntryPtr& a, const EntryPtr& b) { return a->due < b->due; });
    auto over = std::find_if(backing_off_.begin(), backing_off_.end(),
                             [now](const EntryPtr& e) { return e->due > now; });
    queue_.insert(queue_.begin(), backing_off_.begin(), over);
    backing_off_.erase(backing_off_.begin(), over);
  }

  Transport& inner_;
  System& system_;
  InFlightLimits limits_;
  std::deque<EntryPtr> queue_;           // waiting to be sent
  std::vector<EntryPtr> backing_off_;    // waiting on a 429 or 503
  std::deque<EntryPtr> to_send_alone_;   // after a 500, waiting for the others to end
  EntryPtr sent_alone_;                  // in flight alone
  uint64_t sends_ = 0;                   // requests given to the inner transport so far
  size_t running_ = 0;                   // handed to the inner transport
  int completing_ = 0;                   // completions under way
  EntryPtr last_follow_up_;              // the last started by the innermost one
};

}  // namespace

std::unique_ptr<Transport> WithRequestsInFlight(Transport& inner, System& system, InFlightLimits limits) {
  return std::make_unique<InFlightTransport>(inner, system, limits);
}

std::optional<milliseconds> RetryAfter(const Headers& headers, TimePoint now) {
  const std::string_view value = Trim(GetHeader(headers, "Retry-After"));
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Any wait longer than a day is as good as a day: past every time limit.
    long long seconds = 0;
    for (char c : value) seconds = std::min<long long>(seconds * 10 + (c - '0'), 86400 + 1);
    return milliseconds(seconds * 1000);
  }
  // curl_getdate reads the three forms of an HTTP date (RFC 9110 section 5.6.7).
  const std::string text(value);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  const TimePoint at = std::chrono::system_clock::from_time_t(when);
  if (at <= now) return milliseconds(0);
  return std::chrono::ceil<milliseconds>(at - now);
}

}  // namespace ferrow::http
