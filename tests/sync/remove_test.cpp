#include "sync/remove.h"
#include "sync/stored.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_config.h"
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
  std::vector<StoredObject> existing = testing::OfTheUnnamedMirror(StoreObjects({
      Object("/cal/kept.ics", kept),
      Object("/cal/gone.ics", {"UID:gone", "SUMMARY:Gone", "DTSTAMP:20250101T000000Z"}),
      Object("/cal/error.ics",
             {"UID:" + std::string(kErrorEventUidPrefix) + "-1", "SUMMARY:Error", "DTSTAMP:20250101T000000Z"}),
  }, false));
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

}  // namespace
}  // namespace ferrow::sync
