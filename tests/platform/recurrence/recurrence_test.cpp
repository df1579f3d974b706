#include "platform/recurrence/recurrence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace ferrow::recurrence {
namespace {

std::string Text(const cctz::civil_second& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", static_cast<int>(t.year()), t.month(), t.day(), t.hour(),
                t.minute(), t.second());
  return buf;
}

struct RuleRow {
  std::string rule;
  cctz::civil_second start;
  bool date;
  std::string zone;
  std::vector<std::string> starts;  // the first few (at most as many as listed, and then the end)
  bool ends;                        // no start after those listed
};

const RuleRow kRuleRows[] = {
    {"FREQ=WEEKLY;COUNT=3",
     cctz::civil_second(2025, 3, 3, 10, 0, 0),
     false,
     "UTC",
     {"20250303T100000", "20250310T100000", "20250317T100000"},
     true},
    // A daily 10:00 in Berlin stays at 10:00 over the change to summer time.
    {"FREQ=DAILY;COUNT=3",
     cctz::civil_second(2025, 3, 29, 10, 0, 0),
     false,
     "Europe/Berlin",
     {"20250329T100000", "20250330T100000", "20250331T100000"},
     true},
    // An UNTIL in UTC is read in the start's zone: 09:00Z is 10:00 in Berlin.
    {"FREQ=WEEKLY;UNTIL=20250317T090000Z",
     cctz::civil_second(2025, 3, 3, 10, 0, 0),
     false,
     "Europe/Berlin",
     {"20250303T100000", "20250310T100000", "20250317T100000"},
     true},
    {"FREQ=WEEKLY;UNTIL=20250317T085959Z",
     cctz::civil_second(2025, 3, 3, 10, 0, 0),
     false,
     "Europe/Berlin",
     {"20250303T100000", "20250310T100000"},
     true},
    {"FREQ=MONTHLY;BYDAY=-1FR;COUNT=2",
     cctz::civil_second(2025, 1, 31, 9, 0, 0),
     false,
     "UTC",
     {"20250131T090000", "20250228T090000"},
     true},
    {"FREQ=YEARLY",
     cctz::civil_second(2024, 2, 29, 0, 0, 0),
     true,
     "UTC",
     {"20240229T000000", "20280229T000000"},
     false},
    {"FREQ=DAILY;INTERVAL=2",
     cctz::civil_second(2025, 1, 1, 8, 0, 0),
     false,
     "UTC",
     {"20250101T080000", "20250103T080000"},
     false},
};

class RuleStartsTest : public ::testing::TestWithParam<RuleRow> {};

TEST_P(RuleStartsTest, GivesTheStartsInOrder) {
  const RuleRow& row = GetParam();
  cctz::time_zone zone;
  ASSERT_TRUE(cctz::load_time_zone(row.zone, &zone));
  Result<RuleStarts> made = RuleStarts::Make(row.rule, row.start, row.date, zone);
  ASSERT_TRUE(made.ok()) << made.error().text();
  RuleStarts starts = std::move(made).value();
  std::vector<std::string> got;
  for (size_t i = 0; i < row.starts.size(); ++i) {
    std::optional<cctz::civil_second> next = starts.Next();
    if (!next) break;
    got.push_back(Text(*next));
  }
  EXPECT_EQ(got, row.starts);
  if (row.ends) {
    EXPECT_FALSE(starts.Next().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RuleStartsTest, ::testing::ValuesIn(kRuleRows),
                         CaseNames([](const RuleRow& r) { return r.rule + " " + r.zone; }));

TEST(RuleStartsTest, RefusesWhatItCannotRead) {
  const cctz::civil_second start(2025, 1, 1, 0, 0, 0);
  EXPECT_EQ(RuleStarts::Make("FREQ=SOMETIMES", start, false, cctz::utc_time_zone()).error().text(),
            "ical: malformed RRULE \"FREQ=SOMETIMES\"");
  EXPECT_EQ(RuleStarts::Make("", start, false, cctz::utc_time_zone()).error().text(), "ical: malformed RRULE \"\"");
  EXPECT_EQ(RuleStarts::Make("RSCALE=HEBREW;FREQ=YEARLY", start, false, cctz::utc_time_zone()).error().text(),
            "ical: unsupported RRULE \"RSCALE=HEBREW;FREQ=YEARLY\"");
  // Searched second by second without end by libical: no such second exists.
  EXPECT_EQ(
      RuleStarts::Make("FREQ=SECONDLY;BYYEARDAY=366;BYMONTH=2", start, false, cctz::utc_time_zone()).error().text(),
      "ical: unsupported RRULE \"FREQ=SECONDLY;BYYEARDAY=366;BYMONTH=2\"");
  EXPECT_FALSE(RuleStarts::Make("FREQ=HOURLY;BYMONTHDAY=30;BYMONTH=2", start, false, cctz::utc_time_zone()).ok());
  EXPECT_FALSE(
      RuleStarts::Make("FREQ=SECONDLY;BYHOUR=23;BYMINUTE=59;BYSECOND=60", start, false, cctz::utc_time_zone()).ok());
  EXPECT_TRUE(RuleStarts::Make("FREQ=HOURLY;INTERVAL=3", start, false, cctz::utc_time_zone()).ok());
  EXPECT_TRUE(RuleStarts::Make("FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", start, false, cctz::utc_time_zone()).ok());
}

TEST(RuleStartsTest, SkipsAheadWithoutACount) {
  const cctz::civil_second start(2000, 1, 3, 10, 0, 0);
  Result<RuleStarts> weekly = RuleStarts::Make("FREQ=WEEKLY", start, false, cctz::utc_time_zone());
  ASSERT_TRUE(weekly.ok());
  RuleStarts rule = std::move(weekly).value();
  EXPECT_TRUE(rule.SkipTo(cctz::civil_second(2026, 11, 17, 0, 0, 0)));
  std::optional<cctz::civil_second> next = rule.Next();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(Text(*next), "20261123T100000");  // the first Monday from then on

  Result<RuleStarts> counted = RuleStarts::Make("FREQ=WEEKLY;COUNT=5", start, false, cctz::utc_time_zone());
  ASSERT_TRUE(counted.ok());
  RuleStarts five = std::move(counted).value();
  EXPECT_FALSE(five.SkipTo(cctz::civil_second(2026, 11, 17, 0, 0, 0)));
  EXPECT_EQ(Text(*five.Next()), "20000103T100000");
}

}  // namespace
}  // namespace ferrow::recurrence
