// A server that answers the calendar home set on another host name: whole
// runs of the binary inside a network namespace of the test's own, whose
// hosts file gives the scripted in-memory server (listening on the
// namespace's loopback) two names. The run follows the home set there with
// the server's login when both names share a registrable domain, with the
// second host's own netrc entry when it has one, and otherwise stops before
// sending anything there. Skipped without root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ferrow_process.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/fake_caldav.h"
#include "tests/support/network_namespace.h"
#include "tests/support/temp_files.h"
#include "tests/support/case_name.h"

namespace ferrow::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

constexpr char kFirstHost[] = "dav.example.com";

struct OtherHostRow {
  std::string name;
  std::string second;         // the host name that answers the home set
  bool netrc_entry;           // the netrc file has an entry for the second host
  std::string second_login;   // the Authorization the second host sees; "" when the run stops
};

inline void PrintTo(const OtherHostRow& row, std::ostream* os) { *os << row.name; }

class OtherHostTest : public ::testing::TestWithParam<OtherHostRow> {};

TEST_P(OtherHostTest, HomeSetOnAnotherHost) {
  const OtherHostRow& row = GetParam();
  std::string skip, error;
  std::unique_ptr<NetworkNamespace> ns = NetworkNamespace::Create(
      "ferrow-hosts", "127.0.0.1 localhost\n127.0.0.1 " + std::string(kFirstHost) + " " + row.second + "\n", &skip,
      &error);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_NE(ns, nullptr) << error;

  std::unique_ptr<FakeCaldav> server;
  ASSERT_TRUE(ns->Run([&] { server = std::make_unique<FakeCaldav>(std::vector<std::string>{"Work"}); }));
  ASSERT_TRUE(server->ok());
  const std::string port = std::to_string(server->port());
  const std::string first = std::string(kFirstHost) + ":" + port, second = row.second + ":" + port;
  const std::string home = "http://" + second + "/calendars/user/";
  server->SetScript([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method != "PROPFIND" || r.path != "/principals/user/" || r.Header("Host") != first) return std::nullopt;
    return FakeReply{207,
                     {{"Content-Type", "application/xml; charset=utf-8"}},
                     "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                     "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/principals/user/</d:href>"
                     "<d:propstat><d:prop><c:calendar-home-set><d:href>" +
                         home +
                         "</d:href></c:calendar-home-set></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                         "</d:propstat></d:response></d:multistatus>"};
  });

  TempFiles files;
  std::string netrc_text = "machine " + first + " login al password first-pw\n";
  if (row.netrc_entry) netrc_text += "machine " + second + " login other password second-pw\n";
  const std::string netrc = files.Write("netrc", netrc_text);
  std::filesystem::permissions(netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  FerrowRun run;
  run.wrapper = ns->Command();
  run.stdin_data = Feed(TestEvents(2));
  run.env = {{"no_proxy", "*"}, {"NO_PROXY", "*"}, {"http_proxy", ""}, {"HTTP_PROXY", ""}};
  FerrowResult r = RunFerrow({"-caldav", "http://" + first + "/", "-netrc", netrc, "-cal", "Work"}, run);

  std::vector<FakeRequest> on_second;
  for (const FakeRequest& request : server->Requests()) {
    if (request.Header("Host") == second) on_second.push_back(request);
  }
  if (row.second_login.empty()) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(Standard(r), Contains("not sending credentials to \"" + second + "\": \"" + second +
                                      "\" has no netrc entry and does not share a registrable domain with \"" +
                                      first + "\""))
        << r.err;
    EXPECT_THAT(on_second, IsEmpty()) << "nothing at all went to the second host";
    EXPECT_THAT(server->Requests("PUT"), IsEmpty());
  } else {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(Progress(r), Contains("…finding calendars: \"" + home + "\"")) << r.out;
    EXPECT_EQ(server->Objects("Work").size(), 2u);
    ASSERT_FALSE(on_second.empty());
    for (const FakeRequest& request : on_second) {
      EXPECT_EQ(request.Header("Authorization"), row.second_login) << request.method << " " << request.path;
    }
  }
  server->Stop();
}

const OtherHostRow kOtherHostRows[] = {
    // al:first-pw, the server's own login.
    {"SameRegistrableDomain", "p07-dav.example.com", false, "Basic YWw6Zmlyc3QtcHc="},
    // other:second-pw, from the second host's entry.
    {"NetrcEntryForTheSecondHost", "cal.other.test", true, "Basic b3RoZXI6c2Vjb25kLXB3"},
    {"NeitherStopsBeforeSendingAnything", "cal.other.test", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Hosts, OtherHostTest, ::testing::ValuesIn(kOtherHostRows),
                         RowName);

}  // namespace
}  // namespace ferrow::testing
