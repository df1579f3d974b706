#include "tests/e2e/support/fake_caldav.h"

#include "tests/support/percent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace ferrow::testing {
namespace {

constexpr char kPrincipal[] = "/principals/user/";
constexpr char kHome[] = "/calendars/user/";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string Multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
         responses + "</d:multistatus>\n";
}

std::string Response(const std::string& href, const std::string& props) {
  return "<d:response><d:href>" + XmlEscape(href) + "</d:href><d:propstat><d:prop>" + props +
         "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

}  // namespace

std::string FakeRequest::Header(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& [n, v] : headers) {
    if (Lower(n) == want) return v;
  }
  return "";
}

FakeCaldav::FakeCaldav(std::vector<std::string> calendars, int port) {
  for (auto& name : calendars) calendars_.push_back(Calendar{std::move(name), {}, 1});
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeCaldav::~FakeCaldav() { Stop(); }

std::string FakeCaldav::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string FakeCaldav::CalendarPath(const std::string& display_name) {
  std::string slug;
  for (unsigned char c : display_name) {
    slug += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
  }
  return std::string(kHome) + slug + "/";
}

void FakeCaldav::SetScript(Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(script);
}

void FakeCaldav::PutObject(const std::string& path, const std::string& data) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Calendar* cal = CalendarOfObject(path)) cal->objects[path] = data;
}

std::map<std::string, std::string> FakeCaldav::Objects(const std::string& display_name) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Calendar& cal : calendars_) {
    if (cal.display_name == display_name) return cal.objects;
  }
  return {};
}

std::vector<FakeRequest> FakeCaldav::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<FakeRequest> FakeCaldav::Requests(const std::string& method) const {
  std::vector<FakeRequest> out;
  for (auto& r : Requests()) {
    if (r.method == method) out.push_back(r);
  }
  return out;
}

int FakeCaldav::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(counted_connections_.size());
}

void FakeCaldav::ResetCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  counted_connections_.clear();
}

void FakeCaldav::Stop() {
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void FakeCaldav::AcceptLoop() {
  while (!stopping_) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) {
      if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    int connection = ++accepted_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

void FakeCaldav::Serve(int fd, int connection) {
  std::string buf;
  char chunk[65536];
  auto fill = [&]() {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  };
  while (!stopping_) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) goto done;
    }
    {
      FakeRequest request;
      request.connection = connection;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t line_end = head.find("\r\n");
      std::string line = head.substr(0, line_end);
      size_t sp1 = line.find(' ');
      size_t sp2 = line.find(' ', sp1 + 1);
      if (sp1 == std::string::npos || sp2 == std::string::npos) goto done;
      request.method = line.substr(0, sp1);
      std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      if (size_t q = target.find('?'); q != std::string::npos) target.resize(q);
      if (target.rfind("http://", 0) == 0) {  // absolute form
        size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
      }
      request.path = PercentDecode(target);
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string h = head.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string value = h.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        request.headers.emplace_back(h.substr(0, colon), value);
      }
      if (Lower(request.Header("Expect")) == "100-continue") {
        if (!SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) goto done;
      }
      if (Lower(request.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
        for (;;) {
          size_t le;
          while ((le = buf.find("\r\n")) == std::string::npos) {
            if (!fill()) goto done;
          }
          size_t size = std::stoul(buf.substr(0, le), nullptr, 16);
          buf.erase(0, le + 2);
          while (buf.size() < size + 2) {
            if (!fill()) goto done;
          }
          request.body.append(buf, 0, size);
          buf.erase(0, size + 2);
          if (size == 0) break;
        }
      } else {
        std::string cl = request.Header("Content-Length");
        size_t length = cl.empty() ? 0 : std::stoul(cl);
        while (buf.size() < length) {
          if (!fill()) goto done;
        }
        request.body = buf.substr(0, length);
        buf.erase(0, length);
      }

      FakeReply reply = Handle(request);
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
      bool has_length = false;
      for (const auto& [n, v] : reply.headers) {
        if (Lower(n) == "content-length") has_length = true;
        out += n + ": " + v + "\r\n";
      }
      if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      bool close_after = Lower(request.Header("Connection")) == "close";
      if (close_after) out += "Connection: close\r\n";
      out += "\r\n";
      if (request.method != "HEAD") out += reply.body;
      if (!SendAll(fd, out) || close_after) goto done;
    }
  }
done:
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

FakeReply FakeCaldav::Handle(const FakeRequest& request) {
  if (request.path.rfind("/_fake/", 0) == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    if (request.path == "/_fake/reset") {
      requests_.clear();
      counted_connections_.clear();
    }
    size_t objects = 0;
    for (const Calendar& cal : calendars_) objects += cal.objects.size();
    return FakeReply{200, {{"Content-Type", "text/plain"}},
                     "requests " + std::to_string(requests_.size()) + "\nconnections " +
                         std::to_string(counted_connections_.size()) + "\nobjects " +
                         std::to_string(objects) + "\n"};
  }
  Script script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(request);
    if (std::find(counted_connections_.begin(), counted_connections_.end(), request.connection) ==
        counted_connections_.end()) {
      counted_connections_.push_back(request.connection);
    }
    script = script_;
  }
  if (script) {
    if (std::optional<FakeReply> reply = script(request)) return *reply;
  }
  if (request.method == "PROPFIND") return Propfind(request);
  if (request.method == "REPORT") return Report(request);

  std::lock_guard<std::mutex> lock(mu_);
  Calendar* cal = CalendarOfObject(request.path);
  if (request.method == "PUT") {
    if (!cal) return FakeReply{409, {}, "no calendar collection holds " + request.path + "\n"};
    cal->objects[request.path] = request.body;
    return FakeReply{201, {{"ETag", "\"" + std::to_string(cal->next_etag++) + "\""}}, ""};
  }
  if (request.method == "DELETE") {
    if (!cal || cal->objects.erase(request.path) == 0) return FakeReply{404, {}, ""};
    return FakeReply{204, {}, ""};
  }
  if (request.method == "GET" || request.method == "HEAD") {
    if (!cal) return FakeReply{404, {}, ""};
    auto it = cal->objects.find(request.path);
    if (it == cal->objects.end()) return FakeReply{404, {}, ""};
    return FakeReply{200, {{"Content-Type", "text/calendar"}}, it->second};
  }
  return FakeReply{405, {}, ""};
}

FakeReply FakeCaldav::Propfind(const FakeRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string& path = request.path;
  std::string responses;
  if (path == kPrincipal) {
    responses = Response(path, std::string("<c:calendar-home-set><d:href>") + kHome +
                                   "</d:href></c:calendar-home-set>");
  } else if (path == kHome) {
    responses = Response(path, "<d:resourcetype><d:collection/></d:resourcetype>");
    if (request.Header("Depth") != "0") {
      for (const Calendar& cal : calendars_) {
        responses += Response(
            CalendarPath(cal.display_name),
            "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><d:displayname>" +
                XmlEscape(cal.display_name) +
                "</d:displayname><c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
                "</c:supported-calendar-component-set>");
      }
    }
  } else if (Calendar* cal = CalendarAt(path)) {
    responses = Response(path,
                         "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><d:displayname>" +
                             XmlEscape(cal->display_name) + "</d:displayname>");
  } else {
    responses = Response(path, std::string("<d:current-user-principal><d:href>") + kPrincipal +
                                   "</d:href></d:current-user-principal>");
  }
  return FakeReply{207, {{"Content-Type", "application/xml; charset=utf-8"}}, Multistatus(responses)};
}

FakeReply FakeCaldav::Report(const FakeRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  Calendar* cal = CalendarAt(request.path);
  if (!cal) return FakeReply{404, {}, ""};
  std::string responses;
  for (const auto& [path, data] : cal->objects) {
    responses += Response(path, "<d:getetag>\"e" + std::to_string(data.size()) +
                                    "\"</d:getetag><c:calendar-data>" + XmlEscape(data) +
                                    "</c:calendar-data>");
  }
  return FakeReply{207, {{"Content-Type", "application/xml; charset=utf-8"}}, Multistatus(responses)};
}

FakeCaldav::Calendar* FakeCaldav::CalendarAt(const std::string& path) {
  for (Calendar& cal : calendars_) {
    std::string p = CalendarPath(cal.display_name);
    if (path == p || path + "/" == p) return &cal;
  }
  return nullptr;
}

FakeCaldav::Calendar* FakeCaldav::CalendarOfObject(const std::string& path) {
  for (Calendar& cal : calendars_) {
    std::string p = CalendarPath(cal.display_name);
    if (path.size() > p.size() && path.compare(0, p.size(), p) == 0 &&
        path.find('/', p.size()) == std::string::npos) {
      return &cal;
    }
  }
  return nullptr;
}

}  // namespace ferrow::testing
