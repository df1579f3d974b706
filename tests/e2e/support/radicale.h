// Radicale: a throwaway CalDAV server for end-to-end tests, started by
// DavServer with tests/servers/radicale.sh (user alice, password secret,
// calendars "Work" and "Home" and any more asked for, one collection per
// display name under the user's principal), plus what only Radicale's plain
// file storage allows: adding calendars and objects while it runs, and
// reading the stored files. The destructor stops it and removes its
// directory. Nothing listens beyond 127.0.0.1.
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
// /usr/bin/python3.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/support/dav_server.h"

namespace ferrow::testing {

struct RadicaleOptions {
  // Display names of the calendars to have besides "Work" and "Home", each
  // with the collection name Radicale::Slug(display name).
  std::vector<std::string> calendars;
};

class Radicale {
 public:
  // Starts a server. Returns null and sets *skip when radicale is not
  // installed and cannot be, or sets *error (with the server's log) when it
  // fails to start.
  static std::unique_ptr<Radicale> Start(const RadicaleOptions& options, std::string* skip,
                                         std::string* error) {
    std::vector<std::string> extra;
    for (const std::string& name : options.calendars) {
      if (name != "Work" && name != "Home") extra.push_back(name);
    }
    std::unique_ptr<DavServer> server = DavServer::Start("radicale", skip, error, extra);
    if (!server) return nullptr;
    return std::unique_ptr<Radicale>(new Radicale(std::move(server)));
  }

  Radicale(const Radicale&) = delete;
  Radicale& operator=(const Radicale&) = delete;

  int port() const { return server_->port(); }
  pid_t pid() const {
    std::vector<pid_t> pids = server_->Pids();
    return pids.empty() ? -1 : pids[0];
  }
  std::string user() const { return server_->user(); }
  std::string password() const { return server_->password(); }
  // "127.0.0.1:PORT", the netrc key of the server.
  std::string host() const { return server_->host(); }
  // "http://127.0.0.1:PORT/".
  std::string url() const { return server_->url(); }
  // The temporary directory (config, users, collections, log).
  const std::string& dir() const { return server_->dir(); }
  // What the server logged so far (warnings and errors).
  std::string Log() const { return server_->Log(); }

  static std::string Slug(const std::string& display_name) { return DavServer::Slug(display_name); }
  // "/USER/" and "/USER/SLUG/".
  std::string PrincipalPath() const { return "/" + user() + "/"; }
  std::string CalendarPath(const std::string& display_name) const {
    return PrincipalPath() + Slug(display_name) + "/";
  }
  // The folder that holds a calendar's objects, one file per href.
  std::string CalendarFolder(const std::string& display_name) const {
    return dir() + "/collections/collection-root/" + user() + "/" + Slug(display_name);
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
    std::string home = dir() + "/collections/collection-root/" + user();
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
  // given login and password) to DIR/netrc, readable by its owner alone, and
  // returns its path.
  std::string WriteNetrc() const { return WriteNetrc(user(), password()); }
  std::string WriteNetrc(const std::string& login, const std::string& password) const {
    std::string path = server_->netrc();
    WriteAll(path, "machine " + host() + " login " + login + " password " + password + "\n");
    chmod(path.c_str(), 0600);
    return path;
  }

  // Stops the server; safe to call twice.
  void Stop() { server_->Stop(); }

 private:
  explicit Radicale(std::unique_ptr<DavServer> server) : server_(std::move(server)) {}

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

  std::unique_ptr<DavServer> server_;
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
