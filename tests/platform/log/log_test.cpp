#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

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
    throw testing::FatalExit{s};
  });
  EXPECT_THROW(logger.Fatalf("missing required %s", "flag"), testing::FatalExit);
  EXPECT_EQ(status, 1);
}

TEST_F(LoggerTest, DiscardWritesNothingButFatalStillExits) {
  Logger logger = Logger::Discard();
  EXPECT_TRUE(logger.discards());
  logger.Print("nothing");
  std::optional<int> status;
  logger.SetExitFunction([&](int s) {
    status = s;
    throw testing::FatalExit{s};
  });
  EXPECT_THROW(logger.Fatal("x"), testing::FatalExit);
  EXPECT_EQ(status, 1);
}

// A held logger's entries keep the time they were made and come out, in
// order, only when a copy of it is released; a later entry goes straight out.
TEST_F(LoggerTest, HeldEntriesWaitForReleaseWithTheirOwnTime) {
  Logger progress(out_.file(), system_, "ferrow: ");
  Logger held = progress.Held();
  Logger copy = held;
  held.Print("…finding user");
  system_.now += std::chrono::seconds(2);
  copy.Print("…finding home");
  progress.Print("…read events: 3");
  EXPECT_EQ(out_.text(), "2025/01/02 15:04:07 ferrow: …read events: 3\n");
  copy.Release();
  held.Print("…existing events: 0");
  held.Release();  // released already: nothing more
  EXPECT_EQ(out_.text(),
            "2025/01/02 15:04:07 ferrow: …read events: 3\n"
            "2025/01/02 15:04:05 ferrow: …finding user\n"
            "2025/01/02 15:04:07 ferrow: …finding home\n"
            "2025/01/02 15:04:07 ferrow: …existing events: 0\n");
}

// One thread prints to a held logger while another releases it: every entry
// comes out once, and in the order it was printed.
TEST_F(LoggerTest, ReleaseWhilePrintingKeepsEveryEntryInOrder) {
  Logger held = Logger(out_.file(), system_).Held();
  constexpr int kEntries = 2000;
  std::thread printer([&held] {
    for (int i = 0; i < kEntries; ++i) held.Printf("%d", i);
  });
  held.Release();
  printer.join();
  std::string expected;
  for (int i = 0; i < kEntries; ++i) expected += "2025/01/02 15:04:05 " + std::to_string(i) + "\n";
  EXPECT_EQ(out_.text(), expected);
}

// A fatal entry of a held logger is never lost: what was held comes first.
TEST_F(LoggerTest, FatalOnAHeldLoggerReleasesFirst) {
  Logger held = Logger(out_.file(), system_).Held();
  held.Print("…waiting");
  std::optional<int> status;
  held.SetExitFunction([&](int s) {
    status = s;
    throw testing::FatalExit{s};
  });
  EXPECT_THROW(held.Fatal("stop"), testing::FatalExit);
  EXPECT_EQ(out_.text(), "2025/01/02 15:04:05 …waiting\n2025/01/02 15:04:05 stop\n");
  EXPECT_EQ(status, 1);
}

TEST(LoggerDeathTest, FatalEndsTheProcessWithStatusOne) {
  FakeSystem system;
  EXPECT_EXIT(Logger(stderr, system).Fatal("stop"), ::testing::ExitedWithCode(1),
              "^1970/01/01 00:00:00 stop\n$");
}

}  // namespace
}  // namespace ferrow::log
