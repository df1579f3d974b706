// Test helpers for the HTTP client: a one-shot raw TCP server that sends a
// canned answer, a one-shot socket server that misbehaves as told, a port
// nobody listens on, a throwaway self-signed certificate or private
// certificate authority, a TLS server for LocalServer
// (tests/support/local_server.h), and gzip.
// Link cpp-httplib and zlib. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <zlib.h>

#include "tests/support/local_server.h"

namespace ferrow::testing {

// A loopback port with no listener (bound, then released).
inline int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Accepts one connection, reads one request, sends `reply` as it is and
// closes; gives up after five seconds. For what a cpp-httplib server cannot
// do: unknown methods, a body cut short.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    Finish();
    ::close(listen_fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Waits for the exchange to end and returns the request as received (head
  // and, after its Content-Length, the body).
  const std::string& Received() {
    Finish();
    return received_;
  }

 private:
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  void Serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string& in = received_;
    char buf[4096];
    size_t want = std::string::npos;
    while (in.size() < want) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      const size_t end = in.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        size_t length = 0;
        const size_t at = in.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
        want = end + 4 + length;
      }
    }
    size_t off = 0;
    while (off < reply_.size()) {
      const ssize_t n = ::send(fd, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fd);
  }

  std::string reply_;
  std::string received_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Accepts one connection, reads the request head, then hands the socket to
// `behave`, which sends what it likes and should return soon after `stop` is
// set (the destructor sets it). For hostile servers: one that never answers,
// one that trickles, one whose body has no end.
class SocketServer {
 public:
  using Behaviour = std::function<void(int fd, const std::atomic<bool>& stop)>;

  explicit SocketServer(Behaviour behave) : behave_(std::move(behave)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SocketServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Sends all of data unless the peer goes away or stop is set; false then.
  static bool SendAll(int fd, std::string_view data, const std::atomic<bool>& stop) {
    while (!data.empty() && !stop) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return data.empty();
  }

  // Sleeps for ms unless stop is set first.
  static void Pause(int ms, const std::atomic<bool>& stop) {
    for (int waited = 0; waited < ms && !stop; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void Serve() {
    int fd = -1;
    while (!stop_ && fd < 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) fd = ::accept(listen_fd_, nullptr, nullptr);
    }
    if (fd < 0) return;
    std::string head;
    char buf[4096];
    while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    behave_(fd, stop_);
    ::close(fd);
  }

  Behaviour behave_;
  std::atomic<bool> stop_{false};
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The gzip form of text (link zlib).
inline std::string Gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Writes cert.pem and key.pem (self-signed, for 127.0.0.1) into dir with the
// openssl command; false when that fails or the command is missing.
inline bool MakeSelfSignedCertificate(const std::filesystem::path& dir) {
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                              " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                              " -keyout '" + (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                              "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(dir / "cert.pem");
}

// Makes a private certificate authority in dir (ca.pem, ca-key.pem), a server
// certificate it signs for the subject alternative name `san` (cert.pem,
// key.pem), and a folder certs/ holding the authority by subject hash, with
// the openssl command; false when that fails or the command is missing.
inline bool MakeCertificateAuthority(const std::filesystem::path& dir, const std::string& san = "IP:127.0.0.1") {
  const std::string d = "'" + dir.string() + "/";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::ofstream(dir / "ext.cnf") << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  const std::string commands[] = {
      "openssl req -x509" + ec + " -days 1 -subj /CN=ferrow-test-ca -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + d + "ca-key.pem' -out " + d + "ca.pem'",
      "openssl req" + ec + " -subj /CN=ferrow-test-server -keyout " + d + "key.pem' -out " + d + "request.pem'",
      "openssl x509 -req -days 1 -in " + d + "request.pem' -CA " + d + "ca.pem' -CAkey " + d + "ca-key.pem'"
          " -CAcreateserial -extfile " + d + "ext.cnf' -out " + d + "cert.pem'",
      "mkdir -p " + d + "certs' && cp " + d + "ca.pem' " + d + "certs/' && openssl rehash " + d + "certs'",
  };
  for (const std::string& command : commands) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return false;
  }
  return std::filesystem::exists(dir / "cert.pem");
}

// A TLS server with dir's cert.pem and key.pem that answers a GET of `path`
// with `body` as text/calendar, counting the answers in *hits when given;
// nullptr when the certificate does not load. Hand it to a LocalServer.
inline std::unique_ptr<httplib::Server> FeedTlsServer(const std::filesystem::path& dir, const std::string& path,
                                                      std::string body, std::atomic<int>* hits = nullptr) {
  auto tls = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  if (!tls->is_valid()) return nullptr;
  tls->Get(path, [body = std::move(body), hits](const httplib::Request&, httplib::Response& res) {
    if (hits != nullptr) ++*hits;
    res.set_content(body, "text/calendar");
  });
  return tls;
}

}  // namespace ferrow::testing
