// fixEvent, the wrapper calendar and the write-failure error event: what is
// built before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_config.h"
#include "sync/triage.h"
#include "sync/equal.h"
#include "sync/repair.h"
#include "sync/write.h"
#include "tests/sync/sync_test_util.h"

namespace ferrow::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedLog;
using testing::Event;

struct FixCase {
  std::string name;
  std::string summary_line;  // the SUMMARY content line as the feed has it
  std::string want_value;    // the stored value afterwards
};
inline void PrintTo(const FixCase& c, std::ostream* os) { *os << c.name; }

class FixEventTest : public ::testing::TestWithParam<FixCase> {};

TEST_P(FixEventTest, Summary) {
  const FixCase& c = GetParam();
  auto event = Event({"UID:a", c.summary_line});
  fixEvent(*event);
  ASSERT_EQ(event->Props("SUMMARY").size(), 1u);
  EXPECT_EQ(event->Prop("SUMMARY")->value(), c.want_value);
  EXPECT_THAT(event->Prop("SUMMARY")->params(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixEventTest,
    ::testing::Values(
        FixCase{"PlainTextUnchanged", "SUMMARY:Team lunch", "Team lunch"},
        FixCase{"EscapedCommaStays", "SUMMARY:Lunch\\, room 2", "Lunch\\, room 2"},
        FixCase{"BareCommaEscaped", "SUMMARY:Lunch, room 2", "Lunch\\, room 2"},
        FixCase{"BareSemicolonEscaped", "SUMMARY:a;b", "a\\;b"},
        FixCase{"EscapedSemicolonStays", "SUMMARY:a\\;b", "a\\;b"},
        FixCase{"EscapedBackslashStays", "SUMMARY:C:\\\\temp", "C:\\\\temp"},
        FixCase{"NewlineEscapesStay", "SUMMARY:one\\ntwo\\Nthree", "one\\ntwo\\Nthree"},
        FixCase{"StrayBackslashDoubled", "SUMMARY:a\\qb", "a\\\\qb"},
        FixCase{"TrailingBackslashDoubled", "SUMMARY:end\\", "end\\\\"},
        FixCase{"MixedEscapedAndBare", "SUMMARY:x\\, y, z", "x\\, y\\, z"},
        FixCase{"ParametersDropped", "SUMMARY;LANGUAGE=de;ALTREP=\"cid:x\":Mittag", "Mittag"},
        FixCase{"ValueParameterDropped", "SUMMARY;VALUE=TEXT:x", "x"},
        FixCase{"InvalidUtf8Replaced", "SUMMARY:caf\xe9!", "caf\xef\xbf\xbd!"},
        FixCase{"CarriageReturnKept", "SUMMARY:a\rb", "a\rb"}),
    [](const ::testing::TestParamInfo<FixCase>& info) { return info.param.name; });

TEST(FixEvent, LeavesNoneOrSeveralSummariesAlone) {
  auto none = Event({"UID:a"});
  fixEvent(*none);
  EXPECT_EQ(none->Prop("SUMMARY"), nullptr);

  auto two = Event({"UID:a", "SUMMARY;LANGUAGE=en:a, b", "SUMMARY:c"});
  fixEvent(*two);
  auto summaries = two->Props("SUMMARY");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0]->value(), "a, b");
  EXPECT_EQ(summaries[0]->Param("LANGUAGE"), "en");
  EXPECT_EQ(summaries[1]->value(), "c");
}

TEST(FixEvent, KeepsTheTextReadable) {
  auto event = Event({"UID:a", "SUMMARY:Lunch, room 2\\; bring\\, mugs"});
  fixEvent(*event);
  Result<std::string> text = ical::GetText(*event, "SUMMARY");
  ASSERT_TRUE(text.ok()) << text.error.text();
  EXPECT_EQ(text.value, "Lunch, room 2; bring, mugs") << "written whole, not cut at the comma";
}

// A correctly escaped feed SUMMARY equals its written copy on the next run, so
// the event is not rewritten every time.
TEST(FixEvent, WrittenCopyEqualsTheFeedEventNextRun) {
  const std::vector<std::string> props = {"UID:a", "DTSTAMP:20250101T000000Z",
                                          "LAST-MODIFIED:20250101T000000Z",
                                          "SUMMARY;LANGUAGE=en:Lunch\\, room 2\\; \\\\o/",
                                          "DESCRIPTION:Bring\\, mugs"};
  auto feed = Event(props);
  auto written = Event(props);
  fixEvent(*written);
  auto encoded = ical::Encode(*wrapEvent(written, {}));
  ASSERT_TRUE(encoded.ok()) << encoded.error.text();
  auto stored = ical::Decode(std::string_view(encoded.value));
  ASSERT_TRUE(stored.ok()) << stored.error.text();
  const ical::Component& copy = *stored.value->children().back();
  Result<bool> equal = equalEvents(*feed, copy);
  ASSERT_TRUE(equal.ok());
  EXPECT_TRUE(equal.value) << encoded.value;
}

std::vector<std::string> ChildNames(const ical::Component& c) {
  std::vector<std::string> names;
  for (const auto& child : c.children()) {
    std::string name(child->name());
    if (const ical::Property* tzid = child->Prop("TZID")) name += " " + std::string(tzid->value());
    names.push_back(name);
  }
  return names;
}

TEST(WrapEvent, VersionProdidAndTheEventItself) {
  auto event = Event({"UID:a", "DTSTAMP:20250101T000000Z"});
  auto calendar = wrapEvent(event, {});
  EXPECT_EQ(calendar->name(), "VCALENDAR");
  EXPECT_EQ(calendar->props().size(), 2u);
  EXPECT_EQ(calendar->Prop("VERSION")->value(), "2.0");
  EXPECT_EQ(calendar->Prop("PRODID")->value(),
            "-//" + std::string(kPublisherDomain) + "//NONSGML ferrow//EN");
  ASSERT_EQ(calendar->children().size(), 1u);
  EXPECT_EQ(calendar->children()[0].get(), event.get()) << "shared, not copied";
}

TEST(WrapEvent, CarriesTheFeedsZonesTheEventNames) {
  auto feed = testing::Calendar({
      "BEGIN:VTIMEZONE", "TZID:Asia/Tokyo", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "X-FIRST:yes", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:America/New_York", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "X-FIRST:no", "END:VTIMEZONE",
      "BEGIN:VTIMEZONE", "TZID:Custom Zone", "END:VTIMEZONE",
      "BEGIN:VEVENT", "UID:a", "DTSTAMP:20250101T000000Z",
      "DTSTART;TZID=America/New_York:20250101T100000",
      "DTEND;TZID=Europe/Berlin:20250101T200000", "EXDATE;TZID=Europe/Berlin:20250102T100000",
      "BEGIN:VALARM", "ACTION:DISPLAY", "X-WHEN;TZID=\"Custom Zone\":20250101T090000", "END:VALARM",
      "END:VEVENT",
      "BEGIN:VEVENT", "UID:b", "DTSTART;TZID=Not/InTheFeed:20250101T100000", "END:VEVENT",
      "BEGIN:VEVENT", "UID:c", "DTSTART:20250101T100000Z", "END:VEVENT",
  });
  auto zones = FeedTimezones(*feed);
  ASSERT_EQ(zones.size(), 5u);
  auto events = feed->children();
  events.erase(events.begin(), events.begin() + 5);

  auto a = wrapEvent(events[0], zones);
  EXPECT_THAT(ChildNames(*a), ElementsAre("VTIMEZONE Europe/Berlin", "VTIMEZONE America/New_York",
                                          "VTIMEZONE Custom Zone", "VEVENT"));
  EXPECT_EQ(a->children()[0]->Prop("X-FIRST")->value(), "yes") << "the first definition, once";
  EXPECT_EQ(a->children()[0].get(), zones[1].get()) << "as the feed has it";

  EXPECT_THAT(ChildNames(*wrapEvent(events[1], zones)), ElementsAre("VEVENT"));
  EXPECT_THAT(ChildNames(*wrapEvent(events[2], zones)), ElementsAre("VEVENT"));

  auto encoded = ical::Encode(*a);
  ASSERT_TRUE(encoded.ok()) << encoded.error.text();
}

class ErrorEventTest : public ::testing::Test {
 protected:
  std::shared_ptr<ical::Component> Build(const std::vector<std::string>& props, size_t index = 0) {
    auto event = Event(props);
    return errorEvent(*event, "/cal/work/dev.ferrow.ferrow-2025-01-02T150405Z-77" + std::to_string(index),
                      now_, standard_);
  }
  std::string Value(const ical::Component& e, std::string_view name) {
    const ical::Property* p = e.Prop(name);
    return p ? std::string(p->value()) : "<absent>";
  }
  // 2025-03-04T05:06:07.8Z
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::from_time_t(1741064767) + std::chrono::milliseconds(800);
  CapturedLog standard_;
};

TEST_F(ErrorEventTest, Properties) {
  auto e = Build({"UID:a", "SUMMARY:Lunch\\, room 2", "DESCRIPTION:Bring mugs",
                  "DTSTART;TZID=Europe/Berlin:20250115T120000", "LOCATION:x"},
                 2);
  EXPECT_EQ(e->name(), "VEVENT");
  EXPECT_EQ(Value(*e, "DTSTAMP"), "20250304T050607Z");
  EXPECT_EQ(Value(*e, "UID"), std::string(kErrorEventUidPrefix) +
                                  "-/cal/work/dev.ferrow.ferrow-2025-01-02T150405Z-772");
  EXPECT_EQ(Value(*e, "SUMMARY"), "Calendar Error: Lunch\\, room 2");
  EXPECT_EQ(Value(*e, "DESCRIPTION"), "Calendar Error: Bring mugs");
  EXPECT_EQ(Value(*e, "DTSTART"), "20250115");
  EXPECT_EQ(e->Prop("DTSTART")->Param("VALUE"), "DATE");
  EXPECT_EQ(Value(*e, "DTEND"), "20250116");
  EXPECT_EQ(e->Prop("DTEND")->Param("VALUE"), "DATE");
  EXPECT_EQ(e->Prop("COMMENT"), nullptr);
  EXPECT_EQ(e->props().size(), 6u);
  EXPECT_THAT(e->children(), IsEmpty());
  EXPECT_THAT(standard_.Lines(), IsEmpty());
}

TEST_F(ErrorEventTest, AbsentTextsGiveTheBarePrefix) {
  auto e = Build({"UID:a"});
  EXPECT_EQ(Value(*e, "SUMMARY"), "Calendar Error: ");
  EXPECT_EQ(Value(*e, "DESCRIPTION"), "Calendar Error: ");
}

TEST_F(ErrorEventTest, DescriptionWithBareCommasKeepsTheFirstElement) {
  auto e = Build({"UID:a", "DESCRIPTION:first, second, third"});
  EXPECT_EQ(Value(*e, "DESCRIPTION"), "Calendar Error: first");
}

TEST_F(ErrorEventTest, UnreadableTextIsLoggedAndLeftOut) {
  auto e = Build({"UID:a", "SUMMARY;VALUE=URI:http://x", "DESCRIPTION:bad \\q escape"});
  EXPECT_EQ(e->Prop("SUMMARY"), nullptr);
  EXPECT_EQ(e->Prop("DESCRIPTION"), nullptr);
  auto lines = standard_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  auto event = Event({"SUMMARY;VALUE=URI:http://x", "DESCRIPTION:bad \\q escape"});
  EXPECT_EQ(lines[0], "property \"SUMMARY\": " + ical::GetText(*event, "SUMMARY").error.text());
  EXPECT_EQ(lines[1], "property \"DESCRIPTION\": " + ical::GetText(*event, "DESCRIPTION").error.text());
}

struct DayCase {
  std::string name;
  std::vector<std::string> props;
  std::string want_start, want_end;
  bool want_comment;
};
inline void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class ErrorEventDayTest : public ErrorEventTest, public ::testing::WithParamInterface<DayCase> {};

TEST_P(ErrorEventDayTest, Day) {
  const DayCase& c = GetParam();
  auto e = Build(c.props);
  EXPECT_EQ(Value(*e, "DTSTART"), c.want_start);
  EXPECT_EQ(Value(*e, "DTEND"), c.want_end);
  if (c.want_comment) {
    auto event = Event(c.props);
    std::string error = ical::GetDateTime(*event, "DTSTART", cctz::utc_time_zone()).error.text();
    EXPECT_EQ(Value(*e, "COMMENT"), ical::EscapeText("Calendar Error:\n" + error));
    EXPECT_TRUE(Value(*e, "COMMENT").starts_with("Calendar Error:\\n"));
  } else {
    EXPECT_EQ(e->Prop("COMMENT"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorEventDayTest,
    ::testing::Values(
        DayCase{"NoStartIsYearOne", {"UID:a"}, "00010101", "00010102", false},
        DayCase{"UtcStart", {"DTSTART:20250115T235959Z"}, "20250115", "20250116", false},
        DayCase{"FloatingStartIsUtc", {"DTSTART:20250115T235959"}, "20250115", "20250116", false},
        DayCase{"DateStart", {"DTSTART;VALUE=DATE:20250115"}, "20250115", "20250116", false},
        DayCase{"EastOfUtcJustAfterMidnightKeepsTheLocalDay",
                {"DTSTART;TZID=Asia/Tokyo:20250101T003000"}, "20250101", "20250102", false},
        DayCase{"WestOfUtcLateEveningKeepsTheLocalDay",
                {"DTSTART;TZID=America/New_York:20250101T230000"}, "20250101", "20250102", false},
        DayCase{"MonthAndYearRollOver", {"DTSTART;VALUE=DATE:20251231"}, "20251231", "20260101", false},
        DayCase{"LeapDay", {"DTSTART:20240228T100000Z"}, "20240228", "20240229", false},
        DayCase{"UnparsableStartIsTodayWithComment", {"DTSTART:tomorrow"}, "20250304", "20250305", true},
        DayCase{"DateWithoutValueParameter", {"DTSTART:20250115"}, "20250304", "20250305", true},
        DayCase{"UnknownZone", {"DTSTART;TZID=Mars/Olympus_Mons:20250115T100000"}, "20250304",
                "20250305", true}),
    [](const ::testing::TestParamInfo<DayCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ferrow::sync
