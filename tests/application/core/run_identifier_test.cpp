#include <gtest/gtest.h>

#include <cctz/civil_time.h>

#include "application/core/run_identifier.h"
#include "platform/system/fake_system.h"

namespace ferrow::core {
namespace {

TEST(RunIdentifierTest, TimeZoneAndProcess) {
  struct Case {
    cctz::time_zone zone;
    std::string want;
  } cases[] = {
      {cctz::utc_time_zone(), "dev.ferrow.ferrow-2025-01-02T150405Z-4242"},
      {cctz::fixed_time_zone(std::chrono::hours(1)), "dev.ferrow.ferrow-2025-01-02T1504050100-4242"},
      {cctz::fixed_time_zone(-std::chrono::hours(5)), "dev.ferrow.ferrow-2025-01-02T150405-0500-4242"},
      {cctz::fixed_time_zone(std::chrono::minutes(5 * 60 + 30)), "dev.ferrow.ferrow-2025-01-02T1504050530-4242"},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.zone = c.zone;
    // 15:04:05 local time, plus a fraction that is cut.
    system.now = cctz::convert(cctz::civil_second(2025, 1, 2, 15, 4, 5), c.zone) + std::chrono::milliseconds(999);
    system.pid = 4242;
    EXPECT_EQ(RunIdentifier(system, "ferrow.dev"), c.want);
  }
}

TEST(RunIdentifierTest, DomainAndCharacters) {
  FakeSystem system;
  system.now = cctz::convert(cctz::civil_second(2025, 1, 2, 15, 4, 5), cctz::utc_time_zone());
  system.pid = 7;
  EXPECT_EQ(RunIdentifier(system, "a.b.c"), "c.b.a.ferrow-2025-01-02T150405Z-7");
  EXPECT_EQ(RunIdentifier(system, "localhost"), "localhost.ferrow-2025-01-02T150405Z-7");
  EXPECT_EQ(RunIdentifier(system, "my_pub.example"), "example.mypub.ferrow-2025-01-02T150405Z-7");
  // The build's publisher domain by default.
  std::string id = RunIdentifier(system);
  EXPECT_NE(id.find(".ferrow-2025-01-02T150405Z-7"), std::string::npos) << id;
}

TEST(RunIdentifierTest, ProcessesInTheSameSecondDiffer) {
  FakeSystem a, b;
  a.pid = 100;
  b.pid = 1000;
  EXPECT_NE(RunIdentifier(a), RunIdentifier(b));
}

}  // namespace
}  // namespace ferrow::core
