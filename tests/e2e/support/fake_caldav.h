// FakeCaldav: a small scripted CalDAV server for end-to-end tests and the
// macro benchmark. It listens on 127.0.0.1 (a free port), speaks plain
// HTTP/1.1 with kept-alive connections, one thread per connection, and keeps
// one user's calendars in memory:
//
//   /                      PROPFIND: current-user-principal -> /principals/user/
//   /principals/user/      PROPFIND: calendar-home-set      -> /calendars/user/
//   /calendars/user/       PROPFIND Depth 1: the home and its calendars
//   /calendars/user/SLUG/  REPORT calendar-query: every object, with its data
//   any object path        PUT (201, a strong ETag), DELETE (204, or 404 when
//                          absent), GET (the stored text)
//
// A test scripts refusals with a hook that is asked first for every request;
// when it returns a reply, that reply is sent and nothing is stored:
//
//   FakeCaldav server({"Work"});
//   server.SetScript([](const FakeRequest& r) -> std::optional<FakeReply> {
//     if (r.method == "PUT") return FakeReply{403};
//     return std::nullopt;
//   });
//
// Every request is recorded (method, path, headers, body, connection number),
// and so is every accepted TCP connection, so a test or the benchmark can
// count requests and connections. Requests under /_fake/ are the server's own
// controls (GET /_fake/stats: the counts; GET /_fake/reset: the counts
// forgotten, then shown) and are neither recorded nor counted.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ferrow::testing {

struct FakeRequest {
  std::string method;
  std::string path;  // the request target as sent (no query handling)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first accepted connection, and so on

  // The first header of that name (case-insensitive); "" when absent.
  std::string Header(const std::string& name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class FakeCaldav {
 public:
  using Script = std::function<std::optional<FakeReply>(const FakeRequest&)>;

  // Starts listening at once on a free loopback port (or the given one) with
  // the given calendars (display names). ok() tells whether that worked.
  explicit FakeCaldav(std::vector<std::string> calendars, int port = 0);
  ~FakeCaldav();
  FakeCaldav(const FakeCaldav&) = delete;
  FakeCaldav& operator=(const FakeCaldav&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/".
  std::string url() const;
  // "/calendars/user/SLUG/" for a display name (SLUG: lower-case letters and
  // digits, "-" for any other byte).
  static std::string CalendarPath(const std::string& display_name);

  void SetScript(Script script);

  // Stores an object as a PUT would (path is the full resource path).
  void PutObject(const std::string& path, const std::string& data);
  // Every stored object of one calendar: resource path -> text, by path.
  std::map<std::string, std::string> Objects(const std::string& display_name) const;

  std::vector<FakeRequest> Requests() const;
  // Requests of one method, in order.
  std::vector<FakeRequest> Requests(const std::string& method) const;
  // TCP connections accepted that carried at least one counted request.
  int Connections() const;
  // Forgets the recorded requests and connections (objects stay).
  void ResetCounts();

  // Stops listening and joins every thread; safe to call twice.
  void Stop();

 private:
  struct Calendar {
    std::string display_name;
    std::map<std::string, std::string> objects;  // resource path -> text
    long next_etag = 1;
  };

  void AcceptLoop();
  void Serve(int fd, int connection);
  FakeReply Handle(const FakeRequest& request);
  FakeReply Propfind(const FakeRequest& request);
  FakeReply Report(const FakeRequest& request);
  Calendar* CalendarOfObject(const std::string& path);
  Calendar* CalendarAt(const std::string& path);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  int accepted_ = 0;
  std::vector<Calendar> calendars_;
  Script script_;
  std::vector<FakeRequest> requests_;
  std::vector<int> counted_connections_;
};

}  // namespace ferrow::testing
