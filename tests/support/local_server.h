// LocalServer: an in-process cpp-httplib server (plain, or TLS when handed an
// SSLServer) on 127.0.0.1 and a free port, served from a thread of the test
// process. Start waits at most five seconds. Link cpp-httplib.
//
//   LocalServer local;
//   local.server().Get("/feed.ics", handler);
//   ASSERT_TRUE(local.Start());
//   local.Url("/feed.ics");   // "http://127.0.0.1:PORT/feed.ics"
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace ferrow::testing {

class LocalServer {
 public:
  explicit LocalServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    server_->set_keep_alive_max_count(1000);
  }
  ~LocalServer() { Stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds a free loopback port and serves from a thread; false when the
  // server did not come up within five seconds.
  bool Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void Stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string Origin(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string Url(const std::string& path, const char* scheme = "http") const { return Origin(scheme) + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace ferrow::testing
