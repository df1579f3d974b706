#include "sync/remove.h"
#include "sync/stored.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/http/fake_transport.h"
#include "tests/sync/sync_test_util.h"

namespace ferrow::sync {
namespace {

using testing::CapturedLog;
using testing::Event;
using testing::Object;

TEST(RemovePolicyTest, Words) {
  EXPECT_EQ(ParseRemovePolicy("all").value(), RemovePolicy::kAll);
  EXPECT_EQ(ParseRemovePolicy("unknown").value(), RemovePolicy::kUnknown);
  EXPECT_EQ(ParseRemovePolicy("error").value(), RemovePolicy::kError);
  for (const char* bad : {"ALL", "All", "", " all", "errors"}) {
    EXPECT_EQ(ParseRemovePolicy(bad).error().text(), std::string("unsupported remove flag: \"") + bad + "\"");
  }
}

// What each policy removes of a calendar that holds an event the feed lacks,
// an error event of an earlier run, and the feed's one event unchanged.
struct PolicyCase {
  RemovePolicy policy;
  std::vector<std::string> want_removed;
  size_t want_written;
};

class DecideRemovalPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(DecideRemovalPolicyTest, RemovesWhatThePolicySays) {
  const PolicyCase& c = GetParam();
  const std::vector<std::string> kept = {"UID:kept", "SUMMARY:Kept", "DTSTAMP:20250101T000000Z"};
  std::vector<StoredObject> existing = StoreObjects({
      Object("/cal/kept.ics", kept),
      Object("/cal/gone.ics", {"UID:gone", "SUMMARY:Gone", "DTSTAMP:20250101T000000Z"}),
      Object("/cal/error.ics",
             {"UID:" + std::string(kErrorEventUidPrefix) + "-1", "SUMMARY:Error", "DTSTAMP:20250101T000000Z"}),
  }, false);
  CapturedLog progress("ferrow: ");
  CapturedLog standard;
  Removal removal = DecideRemoval("/cal/", existing, GroupEventsQuietly({Event(kept)}), false, c.policy, false,
                                  progress, standard);
  std::vector<std::string> removed;
  for (const ObjectRemoval& object : removal.to_remove) removed.push_back(object.path);
  EXPECT_THAT(removed, ::testing::UnorderedElementsAreArray(c.want_removed));
  EXPECT_EQ(removal.to_write.size(), c.want_written);
  EXPECT_FALSE(removal.dry_run_stop);
}

INSTANTIATE_TEST_SUITE_P(Policies, DecideRemovalPolicyTest,
                         ::testing::Values(PolicyCase{RemovePolicy::kAll, {"/cal/gone.ics", "/cal/error.ics"}, 1},
                                           PolicyCase{RemovePolicy::kUnknown, {"/cal/gone.ics", "/cal/error.ics"}, 0},
                                           PolicyCase{RemovePolicy::kError, {"/cal/error.ics"}, 0}));

// Each deletion goes with the entity tag the listing gave; what its answer
// makes of the run.
TEST(RemoveEventsTest, DeletionIsConditionalAndGoneOrChangedIsNoDestinationError) {
  struct Case {
    std::string name;
    std::string etag;       // as listed
    int status;             // the answer
    std::string if_match;   // sent
    std::string line;       // on standard, "" for none
    std::string error;      // destination error, "" for none
  };
  const Case cases[] = {
      {"deleted", "tag-1", 204, "\"tag-1\"", "", ""},
      {"listed_without_a_tag", "", 204, "", "", ""},
      {"tag_with_a_backslash_goes_back_unchanged", "a\\b", 204, "\"a\\b\"", "", ""},
      {"changed_since_the_listing", "tag-1", 412, "\"tag-1\"",
       "removeall \"/cal/x.ics\": 412 Precondition Failed (changed since it was listed: left for the next run)", ""},
      {"gone_already", "tag-1", 404, "\"tag-1\"", "removeall \"/cal/x.ics\": 404 Not Found (already gone)", ""},
      {"gone_for_good", "tag-1", 410, "\"tag-1\"", "removeall \"/cal/x.ics\": 410 Gone (already gone)", ""},
      {"refused", "tag-1", 403, "\"tag-1\"", "removeall \"/cal/x.ics\": 403 Forbidden", "403 Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::FakeTransport fake;
    fake.Push(http::Answer(c.status));
    caldav::Client client = caldav::Client::Create(fake, "https://dav.example/").value();
    CapturedLog progress, standard;
    std::vector<Error> errors;
    RemoveEvents(client, "/cal/", {{"/cal/x.ics", c.etag, nullptr}}, errors, progress, standard);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].method, "DELETE");
    EXPECT_EQ(http::GetHeader(fake.requests[0].headers, "If-Match"), c.if_match);
    EXPECT_EQ(standard.Messages(), c.line.empty() ? std::vector<std::string>() : std::vector<std::string>{c.line});
    std::vector<std::string> texts;
    for (const Error& e : errors) texts.push_back(e.text());
    EXPECT_EQ(texts, c.error.empty() ? std::vector<std::string>() : std::vector<std::string>{c.error});
    EXPECT_EQ(progress.Messages().back(), "…removing: 1 of 1 at \"/cal/x.ics\"");
  }
}

// Triage hands each object to remove on with its listed entity tag.
TEST(RemoveEventsTest, ObjectsToRemoveCarryTheirListedTags) {
  std::vector<caldav::CalendarObject> listed = {
      Object("/cal/gone.ics", {"UID:gone", "SUMMARY:Gone", "DTSTAMP:20250101T000000Z"}),
      Object("/cal/error.ics",
             {"UID:" + std::string(kErrorEventUidPrefix) + "-1", "SUMMARY:Error", "DTSTAMP:20250101T000000Z"}),
  };
  listed[0].etag = "g\\1";
  listed[1].etag = "e-1";
  CapturedLog progress, standard;
  Removal removal = DecideRemoval("/cal/", StoreObjects(listed, false), GroupEventsQuietly({}), false,
                                  RemovePolicy::kUnknown, false, progress, standard);
  std::vector<std::pair<std::string, std::string>> removed;
  for (const ObjectRemoval& object : removal.to_remove) removed.emplace_back(object.path, object.etag);
  EXPECT_THAT(removed, ::testing::UnorderedElementsAre(::testing::Pair("/cal/gone.ics", "g\\1"),
                                                       ::testing::Pair("/cal/error.ics", "e-1")));
}

}  // namespace
}  // namespace ferrow::sync
