// The calendar lookup of the binary against a real Radicale: user alice with
// the calendars "Work" (two events) and "Home" (one). Every step prints its
// progress line with the server's paths; a name that matches no display name
// byte for byte ends the run listing every name in the server's order; wrong
// credentials end it on the server's 401.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrow_process.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/radicale.h"

namespace ferrow::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class LookupTest : public RadicaleSuite<LookupTest> {
 public:
  static void Fill(Radicale& server) {
    server.AddObject("Work", "one.ics", Feed({TestEvent(1)}));
    server.AddObject("Work", "two.ics", Feed({TestEvent(2)}));
    server.AddObject("Home", "three.ics", Feed({TestEvent(3)}));
  }

 protected:
  // A dry run against the server that names the calendar cal, fed with an
  // empty calendar on standard input.
  FerrowResult Run(const std::string& cal, const std::string& netrc) const {
    FerrowRun run;
    run.stdin_data = Feed({});
    return RunFerrow({"-caldav", server_->url(), "-netrc", netrc, "-cal", cal, "-dry-run"}, run);
  }
};

TEST_F(LookupTest, PrintsEveryStepWithTheServersPaths) {
  struct Case {
    std::string cal, path;
    int events;
  };
  for (const Case& c : {Case{"Work", "/alice/work/", 2}, Case{"Home", "/alice/home/", 1}}) {
    SCOPED_TRACE(c.cal);
    FerrowResult r = Run(c.cal, netrc_);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string connecting = "Connecting to destination CalDAV server: \"" + server_->url() + "\"";
    std::string existing = "…existing events: " + std::to_string(c.events);
    EXPECT_THAT(Between(Progress(r), connecting, existing),
                ElementsAre(connecting, "…finding user", "…finding home: \"/alice/\"",
                            "…finding calendars: \"/alice/\"", "…finding named calendar: \"" + c.cal + "\"",
                            "…found calendar: \"" + c.cal + "\"", "…getting existing events: \"" + c.path + "\"",
                            existing))
        << r.out;
    EXPECT_THAT(Standard(r), ElementsAre("Dry-run, nothing changed and nothing more to do."));
  }
}

TEST_F(LookupTest, NameMatchingNoDisplayNameListsAllNamesInServerOrder) {
  std::vector<std::string> order = server_->CalendarsInServerOrder();
  ASSERT_EQ(order.size(), 2u);
  std::string names = "[\"" + order[0] + "\" \"" + order[1] + "\"]";
  for (const std::string cal : {"work", "Work ", "HOME"}) {
    SCOPED_TRACE(cal);
    FerrowResult r = Run(cal, netrc_);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(Standard(r), ElementsAre("unable to find calendar \"" + cal + "\": " + names));
    std::vector<std::string> progress = Progress(r);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "…finding named calendar: \"" + cal + "\"");
  }
}

TEST_F(LookupTest, WrongCredentialsEndOnTheServersRefusal) {
  FerrowResult r = Run("Work", server_->WriteNetrc("alice", "not-the-password"));
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> standard = Standard(r);
  ASSERT_EQ(standard.size(), 1u) << r.err;
  EXPECT_THAT(standard[0], StartsWith("401 Unauthorized"));
  std::vector<std::string> progress = Progress(r);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "…finding user");
}

}  // namespace
}  // namespace ferrow::testing
