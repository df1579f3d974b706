// FeedServer: publishes feeds over plain HTTP on 127.0.0.1 and a free port,
// from a thread of the test process (cpp-httplib). A GET of a path set with
// Publish answers 200 with that text as text/calendar and an ETag of its
// own (a digest of the text), or 304 Not Modified to an If-None-Match that
// names that tag; Answers() counts both. Any other path answers
// 404 Not Found; SetDelay makes every answer wait that long first. Every
// request's Authorization header ("" when none) is kept (Authorizations).
// Start waits at most five seconds (a LocalServer). Link cpp-httplib.
//
//   FeedServer feeds;
//   ASSERT_TRUE(feeds.Start());
//   feeds.Publish("/team.ics", Feed(TestEvents(3)));
//   feeds.Url("/team.ics");   // "http://127.0.0.1:PORT/team.ics"
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/support/local_server.h"

namespace ferrow::testing {

class FeedServer {
 public:
  FeedServer() {
    local_.server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::this_thread::sleep_for(delay_.load());
      std::lock_guard<std::mutex> lock(mu_);
      authorizations_.push_back(request.get_header_value("Authorization"));
      if (gate_ && !gate_(request, response)) return;
      auto it = feeds_.find(request.path);
      if (it == feeds_.end()) {
        response.status = 404;
        return;
      }
      const std::string tag = "\"" + std::to_string(std::hash<std::string>{}(it->second)) + "\"";
      response.set_header("ETag", tag);
      if (request.get_header_value("If-None-Match") == tag) {
        ++answers_.not_modified;
        response.status = 304;
        return;
      }
      ++answers_.ok;
      response.set_content(it->second, "text/calendar");
    });
  }

  bool Start() { return local_.Start(); }
  void Stop() { local_.Stop(); }

  void Publish(const std::string& path, std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    feeds_[path] = std::move(text);
  }

  void SetDelay(std::chrono::milliseconds delay) { delay_ = delay; }

  // Asked first for every request: false lets nothing through, the answer
  // being what the gate made of response (a 401 with its challenge, ...).
  using Gate = std::function<bool(const httplib::Request&, httplib::Response&)>;
  void SetGate(Gate gate) {
    std::lock_guard<std::mutex> lock(mu_);
    gate_ = std::move(gate);
  }

  // The Authorization header of every request so far, in order.
  std::vector<std::string> Authorizations() {
    std::lock_guard<std::mutex> lock(mu_);
    return authorizations_;
  }

  std::string Url(const std::string& path) const { return local_.Url(path); }

  // The feeds sent whole (200) and the 304 answers so far.
  struct Answers {
    int ok = 0;
    int not_modified = 0;
  };
  Answers Counts() {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }

 private:
  Answers answers_;
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  std::mutex mu_;
  std::map<std::string, std::string> feeds_;
  Gate gate_;
  std::vector<std::string> authorizations_;
  LocalServer local_;  // last: stopped before the feeds its handler reads go
};

}  // namespace ferrow::testing
