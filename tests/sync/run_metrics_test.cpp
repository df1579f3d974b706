#include "sync/run_metrics.h"

#include <gtest/gtest.h>

#include "platform/metrics/text_format.h"
#include "platform/system/fake_system.h"

namespace ferrow::sync {
namespace {

using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

constexpr char kPath[] = "/var/lib/node_exporter/textfile/team.prom";

TimePoint At(long s) { return TimePoint(seconds(s)); }

RunTally Finished(long start, long end) {
  RunTally tally;
  tally.mirror = "team";
  tally.calendar = "Work";
  tally.start = At(start);
  tally.end = At(end);
  tally.finished = true;
  return tally;
}

RunTally Fatal(long start, long end) {
  RunTally tally = Finished(start, end);
  tally.finished = false;
  return tally;
}

RunTally SourceError(long start, long end) {
  RunTally tally = Finished(start, end);
  tally.source_error = true;
  return tally;
}

RunTally DestinationError(long start, long end) {
  RunTally tally = Finished(start, end);
  tally.destination_error = true;
  return tally;
}

std::optional<double> Value(FakeSystem& system, const std::string& name, metrics::Labels labels = {}) {
  labels.insert(labels.begin(), {{"mirror", "team"}, {"calendar", "Work"}});
  return metrics::FindValue(system.files.at(kPath).value(), name, labels);
}

TEST(RunMetrics, OutcomeAndTheFailureKinds) {
  struct Case {
    RunTally tally;
    int outcome;
    double source, destination, fatal;
  };
  RunTally both = SourceError(0, 1);
  both.destination_error = true;
  for (const Case& c : std::vector<Case>{{Finished(0, 1), 0, 0, 0, 0},
                                         {SourceError(0, 1), 1, 1, 0, 0},
                                         {DestinationError(0, 1), 1, 0, 1, 0},
                                         {both, 1, 1, 1, 0},
                                         {Fatal(0, 1), 2, 0, 0, 1}}) {
    FakeSystem system;
    EXPECT_EQ(Outcome(c.tally), c.outcome);
    ASSERT_TRUE(WriteRunMetrics(system, kPath, c.tally).ok());
    EXPECT_EQ(Value(system, "ferrow_run_outcome"), c.outcome);
    EXPECT_EQ(Value(system, "ferrow_run_failed", {{"kind", "source"}}), c.source) << c.outcome;
    EXPECT_EQ(Value(system, "ferrow_run_failed", {{"kind", "destination"}}), c.destination) << c.outcome;
    EXPECT_EQ(Value(system, "ferrow_run_failed", {{"kind", "fatal"}}), c.fatal) << c.outcome;
  }
}

TEST(RunMetrics, OnlyASuccessfulRunMovesTheLastSuccessAndTheFileKeepsItAcrossRuns) {
  FakeSystem system;
  // No run has succeeded yet: 0.
  ASSERT_TRUE(WriteRunMetrics(system, kPath, SourceError(100, 110)).ok());
  EXPECT_EQ(Value(system, "ferrow_last_success_time_seconds"), 0);

  ASSERT_TRUE(WriteRunMetrics(system, kPath, Finished(200, 212)).ok());
  EXPECT_EQ(Value(system, "ferrow_last_success_time_seconds"), 212);
  EXPECT_EQ(Value(system, "ferrow_run_end_time_seconds"), 212);

  // Failures of every kind end later and keep it.
  long t = 300;
  for (const RunTally& failed : {SourceError(t, t + 1), DestinationError(t + 10, t + 11), Fatal(t + 20, t + 21)}) {
    ASSERT_TRUE(WriteRunMetrics(system, kPath, failed).ok());
    EXPECT_EQ(Value(system, "ferrow_last_success_time_seconds"), 212);
    EXPECT_EQ(Value(system, "ferrow_run_end_time_seconds"),
              static_cast<double>(std::chrono::duration_cast<seconds>(failed.end.time_since_epoch()).count()));
  }

  ASSERT_TRUE(WriteRunMetrics(system, kPath, Finished(400, 401)).ok());
  EXPECT_EQ(Value(system, "ferrow_last_success_time_seconds"), 401);
}

TEST(RunMetrics, TheLastSuccessOfAnotherMirrorOrCalendarIsNotTaken) {
  FakeSystem system;
  RunTally other = Finished(0, 50);
  other.calendar = "Home";
  ASSERT_TRUE(WriteRunMetrics(system, kPath, other).ok());
  ASSERT_TRUE(WriteRunMetrics(system, kPath, Fatal(60, 61)).ok());
  EXPECT_EQ(Value(system, "ferrow_last_success_time_seconds"), 0);

  // A file that is not one of ours, or none at all, counts as no success.
  system.files.insert_or_assign(kPath, std::string("garbage\n{{{"));
  ASSERT_TRUE(WriteRunMetrics(system, kPath, Fatal(70, 71)).ok());
  EXPECT_EQ(Value(system, "ferrow_last_success_time_seconds"), 0);
  system.files.insert_or_assign(kPath, Error::Of("open: Permission denied"));
  ASSERT_TRUE(WriteRunMetrics(system, kPath, Fatal(80, 81)).ok());
  EXPECT_EQ(Value(system, "ferrow_last_success_time_seconds"), 0);
}

TEST(RunMetrics, CarriesTheCountsAndTheDuration) {
  FakeSystem system;
  RunTally tally = Finished(1000, 1003);
  tally.end += std::chrono::milliseconds(250);
  tally.events_read = 30;
  tally.events_kept = 12;
  tally.events_left_out = 18;
  tally.added = 4;
  tally.replaced = 3;
  tally.removed = 2;
  tally.unchanged = 5;
  tally.left_alone = 6;
  tally.error_events = 1;
  tally.requests_sent = 17;
  tally.requests_retried = 2;
  ASSERT_TRUE(WriteRunMetrics(system, kPath, tally).ok());
  EXPECT_EQ(Value(system, "ferrow_run_duration_seconds"), 3.25);
  EXPECT_EQ(Value(system, "ferrow_run_end_time_seconds"), 1003.25);
  EXPECT_EQ(Value(system, "ferrow_run_events_read"), 30);
  EXPECT_EQ(Value(system, "ferrow_run_events_kept"), 12);
  EXPECT_EQ(Value(system, "ferrow_run_events_left_out"), 18);
  EXPECT_EQ(Value(system, "ferrow_run_objects", {{"change", "added"}}), 4);
  EXPECT_EQ(Value(system, "ferrow_run_objects", {{"change", "replaced"}}), 3);
  EXPECT_EQ(Value(system, "ferrow_run_objects", {{"change", "removed"}}), 2);
  EXPECT_EQ(Value(system, "ferrow_run_objects", {{"change", "unchanged"}}), 5);
  EXPECT_EQ(Value(system, "ferrow_run_objects", {{"change", "left_alone"}}), 6);
  EXPECT_EQ(Value(system, "ferrow_run_error_events"), 1);
  EXPECT_EQ(Value(system, "ferrow_run_requests_sent"), 17);
  EXPECT_EQ(Value(system, "ferrow_run_requests_retried"), 2);
}

TEST(RunMetrics, TheDurationIsExactToTheMillisecondAtTodaysTimes) {
  FakeSystem system;
  RunTally tally = Finished(1797568805, 1797568808);
  tally.start += std::chrono::milliseconds(348);
  tally.end += std::chrono::milliseconds(955);
  ASSERT_TRUE(WriteRunMetrics(system, kPath, tally).ok());
  EXPECT_EQ(Value(system, "ferrow_run_duration_seconds"), 3.607);
  EXPECT_EQ(Value(system, "ferrow_run_end_time_seconds"), 1797568808.955);
}

}  // namespace
}  // namespace ferrow::sync
