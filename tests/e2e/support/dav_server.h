// DavServer: a throwaway CalDAV server for end-to-end tests, started with the
// start script of tests/servers/ (NAME.sh start DIR; see tests/servers/lib.sh
// for what it promises) in a temporary directory, and stopped with
// NAME.sh stop DIR by the destructor, which removes the directory too. The
// server has user alice and the calendars "Work" and "Home" and listens on a
// free loopback port only. Link cpp-httplib (Objects() reads over HTTP).
//
//   std::string skip, error;
//   auto server = ferrow::testing::DavServer::Start("xandikos", &skip, &error);
//   if (!skip.empty()) GTEST_SKIP() << skip;   // not to be had on this machine
//   ASSERT_TRUE(server) << error;
//   server->url();                  // give it to -caldav
//   server->netrc();                // a netrc file for the server's host:port
//   server->CalendarPath("Work");   // "/alice/calendars/work/"
//   server->Objects(server->CalendarPath("Work"));  // path -> calendar data
//
// The test process makes itself the reaper of orphaned descendants, so that
// the servers' processes, whose starting shell has exited, are reaped once
// they stop instead of lingering as zombies.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/support/dav_reader.h"

namespace ferrow::testing {

class DavServer {
 public:
  // Starts the server of that name (radicale, xandikos, sabredav, davical,
  // cyrus, sogo; sabredav_digest is SabreDAV asking for Digest logins, its
  // script started with --digest) with any more calendars of those display
  // names (Radicale only). Returns null and sets *skip when its script says it cannot be had
  // here (exit status 77), or *error with the script's output when it fails.
  static std::unique_ptr<DavServer> Start(const std::string& name, std::string* skip, std::string* error,
                                          const std::vector<std::string>& extra_calendars = {}) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string tmpl = (std::filesystem::temp_directory_path() / ("ferrow-" + name + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      *error = "mkdtemp failed";
      return nullptr;
    }
    std::unique_ptr<DavServer> server(new DavServer(name, buf.data()));
    std::string command = "timeout -k 10 1200 " + Quote(Script(name)) + " start " +
                          (name.ends_with(kDigest) ? "--digest " : "") + Quote(server->dir_);
    for (const std::string& extra : extra_calendars) command += " " + Quote(extra);
    const std::string vars = server->dir_ + "/start.out", log = server->dir_ + "/start.err";
    int status = std::system((command + " >" + Quote(vars) + " 2>" + Quote(log)).c_str());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (code == 77) {
      *skip = name + " cannot be had on this machine; skipping: " + ReadAll(log);
      return nullptr;
    }
    if (code != 0) {
      *error = name + " did not start (exit status " + std::to_string(code) + "):\n" + ReadAll(log);
      return nullptr;
    }
    std::istringstream lines(ReadAll(vars));
    for (std::string line; std::getline(lines, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) server->vars_[line.substr(0, eq)] = Unquote(line.substr(eq + 1));
    }
    for (const char* key : {"DAV_URL", "DAV_PORT", "DAV_NETRC", "DAV_USER", "DAV_CAL_WORK", "DAV_CAL_HOME"}) {
      if (server->Var(key).empty()) {
        *error = name + " start printed no " + key + ":\n" + ReadAll(vars);
        return nullptr;
      }
    }
    return server;
  }

  ~DavServer() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;

  const std::string& name() const { return name_; }
  // What to give -caldav.
  std::string url() const { return Var("DAV_URL"); }
  // "127.0.0.1:PORT", the netrc key of the server.
  std::string host() const { return Var("DAV_HOST"); }
  int port() const { return std::atoi(Var("DAV_PORT").c_str()); }
  // The netrc file (machine host() login user() password password()).
  std::string netrc() const { return Var("DAV_NETRC"); }
  std::string user() const { return Var("DAV_USER"); }
  std::string password() const { return Var("DAV_PASSWORD"); }
  // Alice's calendar user address (a mailto: URI).
  std::string address() const { return Var("DAV_ADDRESS"); }
  // Where the server schedules on its own (RFC 6638): a second user, his
  // calendar user address and the path of his scheduling inbox, into which
  // the server delivers invitations from alice; all "" elsewhere.
  std::string other_user() const { return Var("DAV_OTHER_USER"); }
  std::string other_address() const { return Var("DAV_OTHER_ADDRESS"); }
  std::string other_inbox() const { return Var("DAV_OTHER_INBOX"); }
  // What the second user reads.
  DavReader OtherReader() const {
    return DavReader(port(), other_user(), password(), Var("DAV_AUTH") == "digest");
  }
  // The scratch directory holding the server's state and logs.
  const std::string& dir() const { return dir_; }

  // The absolute path, ending in "/", of the calendar "Work" or "Home" (and,
  // for Radicale, of the calendars added at start).
  std::string CalendarPath(const std::string& display_name) const {
    if (display_name == "Work") return Var("DAV_CAL_WORK");
    if (display_name == "Home") return Var("DAV_CAL_HOME");
    std::string work = Var("DAV_CAL_WORK");
    std::string parent = work.substr(0, work.find_last_of('/', work.size() - 2) + 1);
    return parent + Slug(display_name) + "/";
  }

  // The collection name Radicale gives a display name: lower-case letters and
  // digits, every other byte "-" ("Work" -> "work", "My Cal" -> "my-cal").
  static std::string Slug(const std::string& display_name) {
    std::string out;
    for (unsigned char c : display_name) out += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
    return out.empty() ? "calendar" : out;
  }

  // Member path -> entity tag, and member path -> stored calendar data, of
  // the collection at that path.
  std::map<std::string, std::string> Members(const std::string& collection) const {
    return Reader().Members(collection);
  }
  std::map<std::string, std::string> Objects(const std::string& collection) const {
    return Reader().Objects(collection);
  }
  DavReader Reader() const { return DavReader(port(), user(), password(), Var("DAV_AUTH") == "digest"); }

  // The PIDs the start script recorded (DIR/*.pid), one per process group.
  std::vector<pid_t> Pids() const {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
      if (e.path().extension() == ".pid") out.push_back(std::atoi(ReadAll(e.path().string()).c_str()));
    }
    return out;
  }

  // What the server's processes logged so far (DIR/*.log).
  std::string Log() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
      if (e.path().extension() == ".log") out += "--- " + e.path().string() + "\n" + ReadAll(e.path().string());
    }
    return out;
  }

  // Stops the server's processes (its script's stop, bounded) and reaps them;
  // safe to call twice.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    std::vector<pid_t> pids = Pids();
    std::string command = "timeout -k 5 60 " + Quote(Script(name_)) + " stop " + Quote(dir_) + " >>" +
                          Quote(dir_ + "/stop.log") + " 2>&1";
    (void)std::system(command.c_str());
    for (pid_t pid : pids) {
      for (int i = 0; i < 50 && pid > 0; ++i) {
        pid_t got = waitpid(pid, nullptr, WNOHANG);
        if (got == pid || got < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

 private:
  DavServer(std::string name, std::string dir) : name_(std::move(name)), dir_(std::move(dir)) {}

  // The start script of a server: NAME.sh, also for NAME_digest.
  static constexpr std::string_view kDigest = "_digest";
  static std::string Script(std::string_view name) {
    if (name.ends_with(kDigest)) name.remove_suffix(kDigest.size());
    return std::string(FERROW_SOURCE_DIR) + "/tests/servers/" + std::string(name) + ".sh";
  }
  static std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  // Undoes the backslash quoting of bash's printf %q for plain words.
  static std::string Unquote(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out += s[i];
    }
    return out;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Var(const std::string& key) const {
    auto it = vars_.find(key);
    return it == vars_.end() ? "" : it->second;
  }

  std::string name_, dir_;
  std::map<std::string, std::string> vars_;
  bool stopped_ = false;
};

}  // namespace ferrow::testing
