#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/log/logger.h"
#include "platform/system/fake_system.h"
#include "tests/support/capture.h"

namespace ferrow::log {
namespace {

using Capture = ferrow::testing::MemoryFile;

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    // 2025-01-02 15:04:05.9 UTC: fractions are cut, not rounded.
    system_.now = std::chrono::system_clock::from_time_t(1735830245) + std::chrono::milliseconds(900);
  }
  FakeSystem system_;
  Capture out_;
};

TEST_F(LoggerTest, EntriesCarryLocalDateTimeAndPrefix) {
  Logger standard(out_.file(), system_);
  Logger progress(out_.file(), system_, "ferrow: ");
  standard.Print("warning");
  progress.Printf("…source: %q", "-");
  progress.Print("ends with line feed\n");
  standard.Print("");
  EXPECT_EQ(out_.text(),
            "2025/01/02 15:04:05 warning\n"
            "2025/01/02 15:04:05 ferrow: …source: \"-\"\n"
            "2025/01/02 15:04:05 ferrow: ends with line feed\n"
            "2025/01/02 15:04:05 \n");
}

TEST_F(LoggerTest, LocalZoneIsUsed) {
  cctz::time_zone minus5;
  ASSERT_TRUE(cctz::load_time_zone("Etc/GMT+5", &minus5));
  system_.zone = minus5;
  Logger(out_.file(), system_).Print("x");
  EXPECT_EQ(out_.text(), "2025/01/02 10:04:05 x\n");
}

TEST_F(LoggerTest, MultiLineMessageIsOneEntry) {
  Logger(out_.file(), system_).Print("destination errors: a\nb");
  EXPECT_EQ(out_.text(), "2025/01/02 15:04:05 destination errors: a\nb\n");
}

TEST_F(LoggerTest, FatalWritesThenExitsWithOne) {
  Logger logger(out_.file(), system_);
  std::optional<int> status;
  logger.SetExitFunction([&](int s) {
    EXPECT_EQ(out_.text(), "2025/01/02 15:04:05 missing required flag\n");  // written first
    status = s;
  });
  logger.Fatalf("missing required %s", "flag");
  EXPECT_EQ(status, 1);
}

TEST_F(LoggerTest, DiscardWritesNothingButFatalStillExits) {
  Logger logger = Logger::Discard();
  EXPECT_TRUE(logger.discards());
  logger.Print("nothing");
  std::optional<int> status;
  logger.SetExitFunction([&](int s) { status = s; });
  logger.Fatal("x");
  EXPECT_EQ(status, 1);
}

TEST(LoggerDeathTest, FatalEndsTheProcessWithStatusOne) {
  FakeSystem system;
  EXPECT_EXIT(Logger(stderr, system).Fatal("stop"), ::testing::ExitedWithCode(1),
              "^1970/01/01 00:00:00 stop\n$");
}

}  // namespace
}  // namespace ferrow::log
