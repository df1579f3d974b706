// The Radicale harness itself: it starts a server with the calendars asked
// for, the server refuses a wrong password, and the child is gone after the
// harness is destroyed.
#include "tests/e2e/support/radicale.h"

#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

namespace ferrow::testing {
namespace {

httplib::Result Propfind(const Radicale& server, const std::string& path, const std::string& user,
                         const std::string& password) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_basic_auth(user, password);
  httplib::Headers headers = {{"Depth", "1"}};
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<propfind xmlns=\"DAV:\"><prop><displayname/></prop></propfind>";
  httplib::Request request;
  request.method = "PROPFIND";
  request.path = path;
  request.headers = headers;
  request.body = body;
  request.set_header("Content-Type", "text/xml");
  auto response = std::make_unique<httplib::Response>();
  httplib::Error error = httplib::Error::Success;
  client.send(request, *response, error);
  return httplib::Result(error == httplib::Error::Success ? std::move(response) : nullptr, error);
}

TEST(RadicaleHarness, StartsWithCalendarsAndStops) {
  std::string skip, error;
  auto server = Radicale::Start({.calendars = {"Work", "Home"}}, &skip, &error);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(server) << error;

  EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(server->port()) + "/");
  EXPECT_EQ(server->CalendarPath("Work"), "/alice/work/");

  auto ok = Propfind(*server, "/alice/", "alice", "secret");
  ASSERT_TRUE(ok) << httplib::to_string(ok.error());
  EXPECT_EQ(ok->status, 207) << ok->body;
  EXPECT_NE(ok->body.find("Work"), std::string::npos) << ok->body;
  EXPECT_NE(ok->body.find("Home"), std::string::npos) << ok->body;
  auto order = server->CalendarsInServerOrder();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_LT(ok->body.find(order[0]), ok->body.find(order[1]));

  auto denied = Propfind(*server, "/alice/", "alice", "wrong");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);

  server->AddObject("Work", "a.ics",
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\n"
                    "UID:a\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240101T100000Z\r\n"
                    "END:VEVENT\r\nEND:VCALENDAR\r\n");
  auto items = Propfind(*server, "/alice/work/", "alice", "secret");
  ASSERT_TRUE(items);
  EXPECT_NE(items->body.find("/alice/work/a.ics"), std::string::npos) << items->body;
  EXPECT_EQ(server->Objects("Work").size(), 1u);

  pid_t pid = server->pid();
  std::string dir = server->dir();
  server.reset();
  EXPECT_NE(kill(pid, 0), 0) << "radicale still runs";
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace ferrow::testing
