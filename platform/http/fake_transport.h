// FakeTransport: a Transport for unit tests. It answers from a script and
// records every request it was handed, in order.
//   FakeTransport t;
//   t.On("PROPFIND", "https://h/dav/", Answer(207, body));  // by method and URL
//   t.Push(Answer(204));                                    // else in sequence
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http.h"
#include "platform/system/fake_system.h"

namespace ferrow::http {

// Returns a scripted answer with the standard reason phrase.
inline Response Answer(int status, std::string body = {}, Headers headers = {}) {
  Response r;
  r.status = status;
  r.reason = std::string(ReasonPhrase(status));
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// A request matches the first On rule with its method and URL (a rule is
// used again and again); otherwise it takes the next answer pushed, and when
// none is left it fails with `Method "URL": fake transport: no scripted
// answer`. An answer without url gets the request's URL. A request with a
// body sink has a 2xx answer's body passed to it in pieces of sink_piece
// bytes, as the real client would.
//
// Requests in flight: Start takes the answer as Do does. Without hold it is
// passed on at once; with hold, Poll passes on every answer held, the request
// started last first (so completions come in another order than starts).
// Poll with nothing held moves clock (when set) on to its until: a test
// measures waits on the fake clock without waiting.
class FakeTransport final : public Transport {
 public:
  struct Rule {
    std::string method, url;
    Result<Response> answer;
  };

  // Every request handed to Do, in order.
  std::vector<Request> requests;

  void On(std::string method, std::string url, Result<Response> answer) {
    rules_.push_back(Rule{std::move(method), std::move(url), std::move(answer)});
  }
  void Push(Result<Response> answer) { queue_.push_back(std::move(answer)); }
  // The size of the pieces a body sink is handed.
  size_t sink_piece = 4096;

  // Answers pushed and not yet taken.
  size_t pending() const { return queue_.size(); }

  // Requests in flight: held answers, and the clock moved on by Poll.
  bool hold = false;
  FakeSystem* clock = nullptr;
  // The clock's time when each request was handed over (with clock set).
  std::vector<std::chrono::system_clock::time_point> sent_at;
  // The most requests started and not yet answered at one time.
  size_t most_in_flight = 0;

  void Start(Request request, Completion done) override {
    Result<Response> answer = Do(request);
    if (!hold) {
      most_in_flight = std::max<size_t>(most_in_flight, 1);
      done(std::move(answer));
      return;
    }
    held_.push_back(Held{std::move(answer), std::move(done)});
    most_in_flight = std::max(most_in_flight, held_.size());
  }

  size_t Poll(std::chrono::system_clock::time_point until) override {
    if (held_.empty()) {
      if (clock != nullptr) clock->now = std::max(clock->now, until);
      return 0;
    }
    std::vector<Held> answers = std::move(held_);
    held_.clear();
    for (auto it = answers.rbegin(); it != answers.rend(); ++it) it->done(std::move(it->answer));
    return held_.size();
  }

  Result<Response> Do(const Request& request) override {
    requests.push_back(request);
    if (clock != nullptr) sent_at.push_back(clock->now);
    for (const Rule& rule : rules_) {
      if (rule.method == request.method && rule.url == request.url) return Fill(rule.answer, request);
    }
    if (queue_.empty()) return RequestError(request.method, request.url, "fake transport: no scripted answer");
    Result<Response> answer = std::move(queue_.front());
    queue_.pop_front();
    return Fill(std::move(answer), request);
  }

 private:
  Result<Response> Fill(Result<Response> answer, const Request& request) const {
    if (!answer.ok()) return answer;
    Response& r = answer.value();
    if (r.url.empty()) r.url = request.url;
    if (request.body_sink && r.status >= 200 && r.status <= 299) {
      const std::string body = std::move(r.body);
      r.body.clear();
      for (size_t at = 0; at < body.size(); at += sink_piece) {
        if (Error e = request.body_sink(std::string_view(body).substr(at, sink_piece)); !e.ok()) {
          r.body_error = RequestError(request.method, request.url, e.text());
          return answer;
        }
      }
    }
    return answer;
  }

  struct Held {
    Result<Response> answer;
    Completion done;
  };

  std::vector<Rule> rules_;
  std::vector<Held> held_;
  std::deque<Result<Response>> queue_;
};

}  // namespace ferrow::http
