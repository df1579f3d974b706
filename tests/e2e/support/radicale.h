// Radicale: a throwaway CalDAV server for end-to-end tests. Start() finds a
// free loopback port, makes a temporary directory holding the configuration,
// a plain htpasswd file with one user and the storage, pre-creates the
// calendars asked for (one collection per display name under the user's
// principal), starts `python3 -m radicale` as a child process and waits (at
// most 20 s) until the port answers. The destructor stops that child by its
// PID and removes the directory. Nothing listens beyond 127.0.0.1.
//
//   std::string skip, error;
//   auto server = ferrow::testing::Radicale::Start({.calendars = {"Work", "Home"}}, &skip, &error);
//   if (!skip.empty()) GTEST_SKIP() << skip;   // radicale is not installed
//   ASSERT_TRUE(server) << error;
//   server->url();                 // "http://127.0.0.1:PORT/"
//   server->CalendarPath("Work");  // "/alice/work/"
//   server->WriteNetrc();          // a netrc file for the server's host:port
//
// The Python interpreter is taken from FERROW_RADICALE_PYTHON when set, else
// /usr/bin/python3 or python3, whichever can import radicale.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace ferrow::testing {

struct RadicaleOptions {
  std::string user = "alice";
  std::string password = "secret";
  // Display names of the calendars to create, in this order. Each gets the
  // collection name Radicale::Slug(display name) under the user's principal.
  std::vector<std::string> calendars;
};

class Radicale {
 public:
  // Starts a server. Returns null and sets *skip when radicale is not
  // installed, or sets *error (with the server's log) when it fails to start.
  static std::unique_ptr<Radicale> Start(const RadicaleOptions& options, std::string* skip,
                                         std::string* error) {
    std::string python = FindPython();
    if (python.empty()) {
      *skip = "radicale is not installed (python3 -m radicale not importable); skipping";
      return nullptr;
    }
    // A port found free may be taken before the child binds it: try thrice.
    std::string last;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::unique_ptr<Radicale> server(new Radicale(options));
      if (!server->Prepare(&last)) break;
      if (server->Launch(python, &last)) return server;
    }
    *error = last;
    return nullptr;
  }

  ~Radicale() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  Radicale(const Radicale&) = delete;
  Radicale& operator=(const Radicale&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  // "127.0.0.1:PORT", the netrc key of the server.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // "http://127.0.0.1:PORT/".
  std::string url() const { return "http://" + host() + "/"; }
  // The temporary directory (config, users, collections, log).
  const std::string& dir() const { return dir_; }
  // What the server logged so far (warnings and errors).
  std::string Log() const { return ReadAll(dir_ + "/radicale.log"); }

  // The collection name of a display name: lower-case letters and digits,
  // every other byte "-" ("Work" -> "work", "My Cal" -> "my-cal").
  static std::string Slug(const std::string& display_name) {
    std::string out;
    for (unsigned char c : display_name) {
      out += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
    }
    return out.empty() ? "calendar" : out;
  }
  // "/USER/" and "/USER/SLUG/".
  std::string PrincipalPath() const { return "/" + options_.user + "/"; }
  std::string CalendarPath(const std::string& display_name) const {
    return PrincipalPath() + Slug(display_name) + "/";
  }
  // The folder that holds a calendar's objects, one .ics-less file per href.
  std::string CalendarFolder(const std::string& display_name) const {
    return dir_ + "/collections/collection-root/" + options_.user + "/" + Slug(display_name);
  }

  // Creates another calendar (works while the server runs).
  void AddCalendar(const std::string& display_name) const {
    std::string folder = CalendarFolder(display_name);
    std::filesystem::create_directories(folder);
    WriteAll(folder + "/.Radicale.props",
             "{\"tag\": \"VCALENDAR\", \"D:displayname\": \"" + JsonEscape(display_name) + "\"}");
  }
  // Stores an object (an iCalendar text with one VCALENDAR) in a calendar
  // under the given resource name, as a PUT would.
  void AddObject(const std::string& display_name, const std::string& name,
                 const std::string& ics) const {
    WriteAll(CalendarFolder(display_name) + "/" + name, ics);
  }
  // The objects a calendar holds: (resource name, content), sorted by name.
  std::vector<std::pair<std::string, std::string>> Objects(const std::string& display_name) const {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(CalendarFolder(display_name), ec)) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.rfind(".Radicale", 0) == 0) continue;
      out.emplace_back(name, ReadAll(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The display names of the user's calendars in the order the server lists
  // them in a Depth-1 PROPFIND (the order of the directory entries).
  std::vector<std::string> CalendarsInServerOrder() const {
    std::vector<std::string> out;
    std::error_code ec;
    std::string home = dir_ + "/collections/collection-root/" + options_.user;
    for (const auto& e : std::filesystem::directory_iterator(home, ec)) {
      if (!e.is_directory()) continue;
      std::string props = ReadAll(e.path().string() + "/.Radicale.props");
      std::string key = "\"D:displayname\": \"";
      size_t at = props.find(key);
      if (at == std::string::npos) continue;
      size_t end = props.find('"', at + key.size());
      out.push_back(props.substr(at + key.size(), end - at - key.size()));
    }
    return out;
  }
  // Writes "machine 127.0.0.1:PORT login USER password PASSWORD" (or the
  // given login and password) to DIR/netrc and returns its path.
  std::string WriteNetrc() const { return WriteNetrc(options_.user, options_.password); }
  std::string WriteNetrc(const std::string& login, const std::string& password) const {
    std::string path = dir_ + "/netrc";
    WriteAll(path, "machine " + host() + " login " + login + " password " + password + "\n");
    return path;
  }

  // Stops the child (SIGTERM, then SIGKILL after 5 s); safe to call twice.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  explicit Radicale(RadicaleOptions options) : options_(std::move(options)) {}

  static std::string FindPython() {
    std::vector<std::string> candidates;
    if (const char* p = std::getenv("FERROW_RADICALE_PYTHON"); p && *p) candidates.push_back(p);
    candidates.push_back("/usr/bin/python3");
    candidates.push_back("python3");
    for (const auto& c : candidates) {
      std::string cmd = "'" + c + "' -c 'import radicale' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) return c;
    }
    return "";
  }

  static int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
  }

  static bool PortAnswers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string JsonEscape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }

  bool Prepare(std::string* error) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ferrow-radicale-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      *error = "mkdtemp failed";
      return false;
    }
    dir_ = buf.data();
    port_ = FreePort();
    if (port_ == 0) {
      *error = "no free loopback port";
      return false;
    }
    WriteAll(dir_ + "/users", options_.user + ":" + options_.password + "\n");
    WriteAll(dir_ + "/config",
             "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) +
                 "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + dir_ +
                 "/users\nhtpasswd_encryption = plain\ndelay = 0\n"
                 "[rights]\ntype = owner_only\n"
                 "[storage]\nfilesystem_folder = " + dir_ +
                 "/collections\n"
                 "[web]\ntype = none\n"
                 "[logging]\nlevel = warning\nmask_passwords = True\n");
    std::filesystem::create_directories(dir_ + "/collections/collection-root/" + options_.user);
    for (const auto& name : options_.calendars) AddCalendar(name);
    return true;
  }

  bool Launch(const std::string& python, std::string* error) {
    std::string config = dir_ + "/config";
    std::string log = dir_ + "/radicale.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {python, "-m", "radicale", "--config", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      *error = "cannot start " + python + ": " + std::to_string(rc);
      return false;
    }
    pid_ = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        *error = "radicale exited at start-up:\n" + Log();
        return false;
      }
      if (PortAnswers(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Stop();
    *error = "radicale did not answer on port " + std::to_string(port_) + " within 20 s:\n" + Log();
    return false;
  }

  RadicaleOptions options_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A test suite that shares one Radicale (user alice, calendars "Work" and
// "Home"), started before the suite's first test and stopped after its last.
// Each test skips with the reason when radicale is missing, and finds a netrc
// file for the server in netrc_. Suite::Fill, when the suite declares it,
// stores objects once the server runs.
template <class Suite>
class RadicaleSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = Radicale::Start({.calendars = {"Work", "Home"}}, &skip_, &error_).release();
    if (server_) Suite::Fill(*server_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_NE(server_, nullptr) << error_;
    netrc_ = server_->WriteNetrc();
  }
  static void Fill(Radicale&) {}

  static inline Radicale* server_ = nullptr;
  static inline std::string skip_, error_;
  std::string netrc_;
};

}  // namespace ferrow::testing
