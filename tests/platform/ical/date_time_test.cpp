#include "platform/ical/date_time.h"

#include <gtest/gtest.h>

#include "platform/ical/decoder.h"
#include "tests/support/case_name.h"

namespace ferrow::ical {
namespace {

using std::chrono::seconds;

Instant Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return cctz::convert(cctz::civil_second(y, mo, d, h, mi, s), cctz::utc_time_zone());
}

std::shared_ptr<Component> EventWith(const std::string& lines) {
  auto r = Decode("BEGIN:VCALENDAR\nBEGIN:VEVENT\n" + lines + "END:VEVENT\nEND:VCALENDAR\n");
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? r.value()->children()[0] : Component::Make("VEVENT");
}

cctz::time_zone Zone(const char* name) {
  cctz::time_zone z;
  EXPECT_TRUE(cctz::load_time_zone(name, &z)) << name;
  return z;
}

TEST(GetDateTimeTest, AbsentIsTheZeroInstant) {
  auto ev = EventWith("");
  auto r = GetDateTime(*ev, "LAST-MODIFIED", cctz::utc_time_zone());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().instant, Utc(1, 1, 1));
  EXPECT_EQ(r.value().instant, ZeroInstant());
  EXPECT_EQ(r.value().zone, cctz::utc_time_zone());
}

TEST(GetDateTimeTest, UtcAndTzidOneHourAheadAreTheSameInstant) {
  auto a = EventWith("LAST-MODIFIED:20240115T120000Z\n");
  auto b = EventWith("LAST-MODIFIED;TZID=Europe/Berlin:20240115T130000\n");
  auto ra = GetDateTime(*a, "LAST-MODIFIED", cctz::utc_time_zone());
  auto rb = GetDateTime(*b, "LAST-MODIFIED", cctz::utc_time_zone());
  ASSERT_TRUE(ra.ok()) << ra.error().text();
  ASSERT_TRUE(rb.ok()) << rb.error().text();
  EXPECT_EQ(ra.value().instant, rb.value().instant);
  EXPECT_EQ(ra.value().instant, Utc(2024, 1, 15, 12));
  EXPECT_EQ(rb.value().zone, Zone("Europe/Berlin"));
  EXPECT_EQ(ra.value().zone, cctz::utc_time_zone());
}

struct Case {
  std::string line;
  Instant want;
  std::string error;
};
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.line; }

class GetDateTimeTableTest : public ::testing::TestWithParam<Case> {};

TEST_P(GetDateTimeTableTest, Reads) {
  const Case& c = GetParam();
  auto ev = EventWith(c.line + "\n");
  auto r = GetDateTime(*ev, "DTSTART", Zone("America/New_York"));
  if (!c.error.empty()) {
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error().text(), c.error) << c.line;
    return;
  }
  ASSERT_TRUE(r.ok()) << c.line << ": " << r.error().text();
  EXPECT_EQ(r.value().instant, c.want) << c.line;
}

const GetDateTimeTableTest::ParamType kTableGetDateTimeTableTestRows[] = {
    Case{"DTSTART;VALUE=DATE:20240229", Utc(2024, 2, 29), ""},
    Case{"DTSTART;VALUE=DATE;TZID=Asia/Tokyo:20240229", Utc(2024, 2, 29), ""},
    Case{"DTSTART;VALUE=DATE:00010101", Utc(1, 1, 1), ""},
    Case{"DTSTART:20240115T120000Z", Utc(2024, 1, 15, 12), ""},
    Case{"DTSTART;TZID=Asia/Tokyo:20240115T120000Z", Utc(2024, 1, 15, 12), ""},
    Case{"DTSTART;VALUE=DATE-TIME:20240115T120000Z", Utc(2024, 1, 15, 12), ""},
    Case{"DTSTART:20240115T120000", Utc(2024, 1, 15, 17), ""},
    Case{"DTSTART;TZID=Asia/Tokyo:20240115T000500", Utc(2024, 1, 14, 15, 5), ""},
    Case{"DTSTART;TZID=\"Europe/Berlin\":20240701T120000", Utc(2024, 7, 1, 10), ""},
    Case{"DTSTART;TZID=Mars/Olympus_Mons:20240115T120000", {}, "ical: unknown time zone \"Mars/Olympus_Mons\""},
    Case{"DTSTART;TZID=/etc/passwd:20240115T120000", {}, "ical: unknown time zone \"/etc/passwd\""},
    Case{"DTSTART;TZID=../../../etc/passwd:20240115T120000", {}, "ical: unknown time zone \"../../../etc/passwd\""},
    Case{"DTSTART:20240115", {}, "ical: malformed date-time \"20240115\""},
    Case{"DTSTART:20240115T1200", {}, "ical: malformed date-time \"20240115T1200\""},
    Case{"DTSTART:20241315T120000Z", {}, "ical: malformed date-time \"20241315T120000Z\""},
    Case{"DTSTART:20240230T120000", {}, "ical: malformed date-time \"20240230T120000\""},
    Case{"DTSTART:20240115T240000", {}, "ical: malformed date-time \"20240115T240000\""},
    Case{"DTSTART:20240115X120000", {}, "ical: malformed date-time \"20240115X120000\""},
    Case{"DTSTART:2024011aT120000", {}, "ical: malformed date-time \"2024011aT120000\""},
    Case{"DTSTART:20240115T120000z", {}, "ical: malformed date-time \"20240115T120000z\""},
    Case{"DTSTART;VALUE=DATE:20240115T120000Z", {}, "ical: malformed date \"20240115T120000Z\""},
    Case{"DTSTART;VALUE=DATE:20230229", {}, "ical: malformed date \"20230229\""},
    Case{"DTSTART;VALUE=PERIOD:20240115T120000Z/PT1H", {}, "ical: expected value type DATE-TIME or DATE, got \"PERIOD\""}};

INSTANTIATE_TEST_SUITE_P(Table, GetDateTimeTableTest, ::testing::ValuesIn(kTableGetDateTimeTableTestRows),
    CaseNames([](const Case& c) { return c.line; }));

TEST(GetDateTimeTest, ZoneIsTheValuesOwn) {
  auto ny = Zone("America/New_York");
  auto floating = GetDateTime(*EventWith("DTSTART:20240115T120000\n"), "DTSTART", ny);
  EXPECT_EQ(floating.value().zone, ny);
  auto tokyo = GetDateTime(*EventWith("DTSTART;TZID=Asia/Tokyo:20240115T000500\n"), "DTSTART", ny);
  EXPECT_EQ(tokyo.value().zone, Zone("Asia/Tokyo"));
  // Just after midnight in Tokyo is the day before in UTC; the own zone keeps the local day.
  EXPECT_EQ(cctz::civil_day(cctz::convert(tokyo.value().instant, tokyo.value().zone)), cctz::civil_day(2024, 1, 15));
  auto date = GetDateTime(*EventWith("DTSTART;VALUE=DATE:20240115\n"), "DTSTART", ny);
  EXPECT_EQ(date.value().zone, cctz::utc_time_zone());
}

TEST(SetDateTimeTest, WritesUtcAndCutsFractions) {
  auto ev = Component::Make("VEVENT");
  ev->AddProp(Property("DTSTART", "old", {{"TZID", {"Europe/Berlin"}}}));
  auto t = std::chrono::system_clock::time_point(Utc(2024, 3, 5, 6, 7, 8).time_since_epoch()) +
           std::chrono::milliseconds(999);
  SetDateTime(*ev, "DTSTART", t);
  auto all = ev->Props("DTSTART");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->value(), "20240305T060708Z");
  EXPECT_TRUE(all[0]->params().empty());
  auto back = GetDateTime(*ev, "DTSTART", cctz::utc_time_zone());
  EXPECT_EQ(back.value().instant, Utc(2024, 3, 5, 6, 7, 8));

  SetDateTime(*ev, "DTEND", std::chrono::system_clock::time_point(Utc(1969, 12, 31, 23, 59, 59).time_since_epoch()) +
                                std::chrono::milliseconds(500));
  EXPECT_EQ(ev->Prop("DTEND")->value(), "19691231T235959Z");
}

TEST(SetDateTest, EightDigitsWithValueDate) {
  auto ev = Component::Make("VEVENT");
  SetDate(*ev, "DTSTART", cctz::civil_day(1, 1, 1));
  SetDate(*ev, "DTEND", cctz::civil_day(1, 1, 1) + 1);
  EXPECT_EQ(ev->Prop("DTSTART")->value(), "00010101");
  EXPECT_EQ(ev->Prop("DTEND")->value(), "00010102");
  EXPECT_EQ(ev->Prop("DTSTART")->params(), (std::vector<Param>{{"VALUE", {"DATE"}}}));
  SetDate(*ev, "DTSTART", cctz::civil_day(2024, 12, 31) + 1);
  ASSERT_EQ(ev->Props("DTSTART").size(), 1u);
  EXPECT_EQ(ev->Prop("DTSTART")->value(), "20250101");
  auto r = GetDateTime(*ev, "DTSTART", cctz::utc_time_zone());
  EXPECT_EQ(r.value().instant, Utc(2025, 1, 1));
}

}  // namespace
}  // namespace ferrow::ical
