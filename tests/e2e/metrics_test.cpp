// The run's metrics file (-metrics) from whole runs against a real Radicale:
// what a successful run, a run whose feed cannot be read and a run stopped by
// a fatal error write, the last success kept across them, the file taken by
// promtool (where the prometheus package is installed), and none from a dry
// run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ferrow_process.h"
#include "test_feed.h"
#include "tests/e2e/support/radicale.h"
#include "tests/support/temp_files.h"

namespace ferrow::testing {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of the sample whose line starts with exactly name{labels}, the
// mirror without a name and the calendar Work first; nullopt without one.
std::optional<double> Sample(const std::string& text, const std::string& name, const std::string& more_labels = "") {
  const std::string head = name + "{mirror=\"\",calendar=\"Work\"" + more_labels + "} ";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) == 0) return std::stod(line.substr(head.size()));
  }
  return std::nullopt;
}

// promtool's verdict on a metrics file: its exit status and output; nullopt
// when promtool is not installed.
std::optional<std::pair<int, std::string>> PromtoolCheck(const std::string& path) {
  if (!std::filesystem::exists("/usr/bin/promtool")) return std::nullopt;
  const std::string command = "/usr/bin/promtool check metrics < '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::make_pair(-1, std::string("popen failed"));
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
}

class MetricsTest : public RadicaleSuite<MetricsTest> {
 protected:
  FerrowResult Run(const std::string& cal, const std::string& ics, std::vector<std::string> extra = {}) const {
    return RunAt(server_->url(), cal, ics, std::move(extra));
  }
  FerrowResult RunAt(const std::string& caldav, const std::string& cal, const std::string& ics,
                     std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-ics", ics, "-caldav", caldav, "-netrc", netrc_, "-cal", cal,
                                     "-metrics", metrics_};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunFerrow(args);
  }

  TempFiles files_;
  std::string metrics_ = files_.Path("team.prom");
};

TEST_F(MetricsTest, SuccessFailureAndTheKeptLastSuccess) {
  const std::string feed = files_.Write("feed.ics", Feed(TestEvents(5)));

  // A first run that writes every event succeeds.
  FerrowResult first = Run("Work", feed);
  ASSERT_EQ(first.status, 0) << first.err;
  std::string text = ReadWhole(metrics_);
  EXPECT_EQ(Sample(text, "ferrow_run_outcome"), 0) << text;
  EXPECT_EQ(Sample(text, "ferrow_run_failed", ",kind=\"source\""), 0);
  EXPECT_EQ(Sample(text, "ferrow_run_failed", ",kind=\"destination\""), 0);
  EXPECT_EQ(Sample(text, "ferrow_run_failed", ",kind=\"fatal\""), 0);
  EXPECT_EQ(Sample(text, "ferrow_run_events_read"), 5);
  EXPECT_EQ(Sample(text, "ferrow_run_events_kept"), 5);
  EXPECT_EQ(Sample(text, "ferrow_run_events_left_out"), 0);
  EXPECT_EQ(Sample(text, "ferrow_run_objects", ",change=\"added\""), 5);
  EXPECT_EQ(Sample(text, "ferrow_run_objects", ",change=\"removed\""), 0);
  EXPECT_EQ(Sample(text, "ferrow_run_error_events"), 0);
  EXPECT_GE(Sample(text, "ferrow_run_requests_sent").value_or(0), 5 + 1);  // the writes and the listing, at least
  EXPECT_EQ(Sample(text, "ferrow_run_requests_retried"), 0);
  EXPECT_GE(Sample(text, "ferrow_run_duration_seconds").value_or(-1), 0);
  const std::optional<double> success = Sample(text, "ferrow_last_success_time_seconds");
  ASSERT_TRUE(success.has_value()) << text;
  EXPECT_EQ(success, Sample(text, "ferrow_run_end_time_seconds"));
  const double now = static_cast<double>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_NEAR(*success, now, 120);
  if (auto verdict = PromtoolCheck(metrics_)) {
    EXPECT_EQ(verdict->first, 0) << verdict->second << text;
    EXPECT_EQ(verdict->second, "") << text;
  } else {
    std::cerr << "promtool not installed (Debian package prometheus): its check is skipped\n";
  }

  // A feed that cannot be read: status 0, but no success.
  FerrowResult unreadable = Run("Work", files_.Path("no-such-feed.ics"), {"-remove", "unknown"});
  ASSERT_EQ(unreadable.status, 0) << unreadable.err;
  text = ReadWhole(metrics_);
  EXPECT_EQ(Sample(text, "ferrow_run_outcome"), 1) << text;
  EXPECT_EQ(Sample(text, "ferrow_run_failed", ",kind=\"source\""), 1);
  EXPECT_EQ(Sample(text, "ferrow_run_failed", ",kind=\"fatal\""), 0);
  EXPECT_EQ(Sample(text, "ferrow_run_events_read"), 0);
  EXPECT_EQ(Sample(text, "ferrow_run_objects", ",change=\"removed\""), 0);
  EXPECT_EQ(Sample(text, "ferrow_run_error_events"), 1);
  EXPECT_EQ(Sample(text, "ferrow_last_success_time_seconds"), success);
  EXPECT_GE(Sample(text, "ferrow_run_end_time_seconds").value_or(0), *success);

  // A run stopped by a fatal error: no server answers there.
  FerrowResult fatal = RunAt("http://127.0.0.1:1/", "Work", feed);
  ASSERT_EQ(fatal.status, 1) << fatal.err;
  text = ReadWhole(metrics_);
  EXPECT_EQ(Sample(text, "ferrow_run_outcome"), 2) << text;
  EXPECT_EQ(Sample(text, "ferrow_run_failed", ",kind=\"fatal\""), 1);
  EXPECT_EQ(Sample(text, "ferrow_run_failed", ",kind=\"source\""), 0);
  EXPECT_EQ(Sample(text, "ferrow_last_success_time_seconds"), success);
  if (auto verdict = PromtoolCheck(metrics_)) {
    EXPECT_EQ(verdict->first, 0) << verdict->second << text;
  }

  // The feed read again: the source-error event goes, the events stay; a
  // success again, and the last success moves.
  FerrowResult again = Run("Work", feed);
  ASSERT_EQ(again.status, 0) << again.err;
  text = ReadWhole(metrics_);
  EXPECT_EQ(Sample(text, "ferrow_run_outcome"), 0) << text;
  EXPECT_EQ(Sample(text, "ferrow_run_objects", ",change=\"unchanged\""), 5);
  EXPECT_EQ(Sample(text, "ferrow_run_objects", ",change=\"removed\""), 1);
  EXPECT_EQ(Sample(text, "ferrow_run_objects", ",change=\"added\""), 0);
  EXPECT_GE(Sample(text, "ferrow_last_success_time_seconds").value_or(0), *success);
  EXPECT_EQ(Sample(text, "ferrow_last_success_time_seconds"), Sample(text, "ferrow_run_end_time_seconds"));
}

TEST_F(MetricsTest, ADryRunWritesNone) {
  const std::string feed = files_.Write("feed.ics", Feed(TestEvents(2)));
  FerrowResult dry = Run("Home", feed, {"-dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(std::filesystem::exists(metrics_));
}

TEST_F(MetricsTest, AFileThatCannotBeWrittenEndsTheRunWithStatusOne) {
  const std::string feed = files_.Write("feed.ics", Feed(TestEvents(1)));
  FerrowResult run = RunFerrow({"-ics", feed, "-caldav", server_->url(), "-netrc", netrc_, "-cal", "Home",
                                "-metrics", files_.Path("no-such-folder/team.prom")});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, ::testing::HasSubstr("metrics: create " + files_.Path("no-such-folder/team.prom")));
}

}  // namespace
}  // namespace ferrow::testing
