// The server start scripts behind DavServer: each server answers with the
// calendars "Work" and "Home" under their display names, empty, refuses a
// wrong password when it has authentication at all, and its processes and
// directory are gone once the fixture is destroyed.
#include "tests/e2e/support/dav_server.h"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

namespace ferrow::testing {
namespace {

struct Case {
  const char* server;
  bool authenticates;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.server; }

class DavServerHarness : public ::testing::TestWithParam<Case> {};

int PropfindStatus(const DavServer& server, const std::string& path, const std::string& password,
                   std::string* body) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_basic_auth(server.user(), password);
  client.set_read_timeout(10);
  httplib::Request request;
  request.method = "PROPFIND";
  request.path = path;
  request.set_header("Depth", "1");
  request.set_header("Content-Type", "text/xml");
  request.body = "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><displayname/></prop></propfind>";
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  if (!client.send(request, response, error)) return 0;
  *body = response.body;
  return response.status;
}

TEST_P(DavServerHarness, StartsWithTwoCalendarsAndStops) {
  std::string skip, error;
  auto server = DavServer::Start(GetParam().server, &skip, &error);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(server) << error;

  const std::string work = server->CalendarPath("Work"), home = server->CalendarPath("Home");
  ASSERT_EQ(work.back(), '/');
  const std::string parent = work.substr(0, work.find_last_of('/', work.size() - 2) + 1);
  EXPECT_EQ(server->CalendarPath("Home").rfind(parent, 0), 0u) << home;
  std::string body;
  EXPECT_EQ(PropfindStatus(*server, parent, server->password(), &body), 207) << body;
  for (const char* text : {"Work", "Home"}) EXPECT_NE(body.find(text), std::string::npos) << body;
  for (const std::string& path : {work, home}) EXPECT_NE(body.find(path), std::string::npos) << body;
  EXPECT_TRUE(server->Members(work).empty());
  EXPECT_NE(std::filesystem::file_size(server->netrc()), 0u);
  if (GetParam().authenticates) {
    EXPECT_EQ(PropfindStatus(*server, parent, "wrong", &body), 401);
  }

  std::vector<pid_t> pids = server->Pids();
  ASSERT_FALSE(pids.empty());
  std::string dir = server->dir();
  server.reset();
  for (pid_t pid : pids) EXPECT_NE(kill(-pid, 0), 0) << GetParam().server << " group " << pid << " still runs";
  EXPECT_FALSE(std::filesystem::exists(dir));
}

const DavServerHarness::ParamType kServersDavServerHarnessRows[] = {
    Case{"radicale", true}, Case{"xandikos", false},
    Case{"sabredav", true}};

INSTANTIATE_TEST_SUITE_P(Servers, DavServerHarness, ::testing::ValuesIn(kServersDavServerHarnessRows),
                         [](const auto& info) { return std::string(info.param.server); });

}  // namespace
}  // namespace ferrow::testing
