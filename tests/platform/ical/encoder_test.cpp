#include "platform/ical/encoder.h"

#include <gtest/gtest.h>

#include "platform/ical/decoder.h"
#include "tests/platform/ical/must_decode.h"
#include "tests/support/case_name.h"

namespace ferrow::ical {
namespace {

TEST(EncodeTest, RoundTripSortsGroupsAndParametersWithCrlfAndNoFolding) {
  std::string long_value(200, 'w');
  auto cal = MustDecode(
      "BEGIN:VCALENDAR\n"
      "VERSION:2.0\n"
      "PRODID:-//Example//Feed//EN\n"
      "BEGIN:VEVENT\n"
      "UID:ev-1@example.com\n"
      "SUMMARY;LANGUAGE=en;ALTREP=\"http://example.com/a\":Meeting\\, weekly\n"
      "DTSTART;TZID=Europe/Berlin:20240115T100000\n"
      "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"Doe, Jane\":mailto:jane@example.com\n"
      "dtstamp:20240101T000000Z\n"
      "ATTENDEE;CN=Bob:mailto:bob@example.com\n"
      "DESCRIPTION:" + long_value.substr(0, 70) + "\n"
      " " + long_value.substr(70) + "\n"
      "X-MULTI;X-A=1,\"b;c\":v\n"
      "BEGIN:VALARM\n"
      "TRIGGER:-PT15M\n"
      "ACTION:DISPLAY\n"
      "END:VALARM\n"
      "END:VEVENT\n"
      "END:VCALENDAR\n");
  ASSERT_TRUE(cal);
  auto r = Encode(*cal);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(),
            "BEGIN:VCALENDAR\r\n"
            "PRODID:-//Example//Feed//EN\r\n"
            "VERSION:2.0\r\n"
            "BEGIN:VEVENT\r\n"
            "ATTENDEE;CN=\"Doe, Jane\";ROLE=REQ-PARTICIPANT:mailto:jane@example.com\r\n"
            "ATTENDEE;CN=Bob:mailto:bob@example.com\r\n"
            "DESCRIPTION:" + long_value + "\r\n"
            "DTSTAMP:20240101T000000Z\r\n"
            "DTSTART;TZID=Europe/Berlin:20240115T100000\r\n"
            "SUMMARY;ALTREP=\"http://example.com/a\";LANGUAGE=en:Meeting\\, weekly\r\n"
            "UID:ev-1@example.com\r\n"
            "X-MULTI;X-A=1,\"b;c\":v\r\n"
            "BEGIN:VALARM\r\n"
            "ACTION:DISPLAY\r\n"
            "TRIGGER:-PT15M\r\n"
            "END:VALARM\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n");
}

TEST(EncodeTest, BuiltCalendar) {
  auto cal = Component::Make("vcalendar");
  cal->AddProp(Property("version", "2.0"));
  cal->AddProp(Property("PRODID", "x"));
  auto ev = Component::Make("VEVENT");
  ev->AddProp(Property("UID", "u"));
  ev->AddProp(Property("DTSTAMP", "20240101T000000Z"));
  ev->AddProp(Property("X-P", "v", {{"z-b", {"1"}}, {"A", {"x:y", ""}}}));
  cal->children().push_back(ev);
  auto r = Encode(*cal);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(),
            "BEGIN:VCALENDAR\r\nPRODID:x\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTAMP:20240101T000000Z\r\n"
            "UID:u\r\nX-P;A=\"x:y\",;Z-B=1:v\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

struct CheckCase {
  const char* what;
  std::string calendar_props;  // lines of the VCALENDAR
  std::string event;           // the whole first child, or "" for none
  std::string error;
};
inline void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

constexpr const char* kCalendar = "VERSION:2.0\nPRODID:x\n";
constexpr const char* kEventHead = "BEGIN:VEVENT\nUID:1\nDTSTAMP:20240101T000000Z\n";

class EncodeCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(EncodeCheckTest, RefusesWithTheWritersError) {
  const CheckCase& c = GetParam();
  auto cal = MustDecode("BEGIN:VCALENDAR\n" + c.calendar_props + c.event + "END:VCALENDAR\n");
  ASSERT_TRUE(cal);
  auto r = Encode(*cal);
  if (c.error.empty()) {
    EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().text();
    return;
  }
  ASSERT_FALSE(r.ok()) << c.what;
  EXPECT_EQ(r.error().text(), c.error) << c.what;
}

std::string Event(const std::string& lines) { return kEventHead + lines + "END:VEVENT\n"; }

const EncodeCheckTest::ParamType kTableEncodeCheckTestRows[] = {
    CheckCase{"a good calendar", kCalendar, Event("SUMMARY:x\n"), ""},
    CheckCase{"no child", kCalendar, "", "ical: failed to encode VCALENDAR: calendar is empty"},
    CheckCase{"empty beats missing PRODID", "VERSION:2.0\n", "", "ical: failed to encode VCALENDAR: calendar is empty"},
    CheckCase{"no PRODID", "VERSION:2.0\n", Event(""), "ical: failed to encode \"VCALENDAR\": want exactly one \"PRODID\" property, got 0"},
    CheckCase{"two PRODIDs before no VERSION", "PRODID:a\nPRODID:b\n", Event(""), "ical: failed to encode \"VCALENDAR\": want exactly one \"PRODID\" property, got 2"},
    CheckCase{"no VERSION", "PRODID:a\n", Event(""), "ical: failed to encode \"VCALENDAR\": want exactly one \"VERSION\" property, got 0"},
    CheckCase{"two METHODs", std::string(kCalendar) + "METHOD:A\nMETHOD:B\nCALSCALE:G\n", Event(""), "ical: failed to encode \"VCALENDAR\": want at most one \"METHOD\" property, got 2"},
    CheckCase{"CALSCALE counted before COLOR", std::string(kCalendar) + "COLOR:a\nCOLOR:b\nCALSCALE:a\nCALSCALE:b\n", Event(""), "ical: failed to encode \"VCALENDAR\": want at most one \"CALSCALE\" property, got 2"},
    CheckCase{"three COLORs", std::string(kCalendar) + "COLOR:a\nCOLOR:b\nCOLOR:c\n", Event(""), "ical: failed to encode \"VCALENDAR\": want at most one \"COLOR\" property, got 3"},
    CheckCase{"nested VTODO", kCalendar, Event("BEGIN:VALARM\nEND:VALARM\nBEGIN:VTODO\nEND:VTODO\n"), "ical: failed to encode VEVENT: nested \"VTODO\" components are forbidden, only VALARM is allowed"},
    CheckCase{"nesting before DTEND and DURATION", kCalendar, "BEGIN:VEVENT\nDTEND:x\nDURATION:y\nBEGIN:X-C\nEND:X-C\nEND:VEVENT\n", "ical: failed to encode VEVENT: nested \"X-C\" components are forbidden, only VALARM is allowed"},
    CheckCase{"DTEND and DURATION", kCalendar, Event("DTEND:20240101T000000Z\nDURATION:PT1H\n"), "ical: failed to encode VEVENT: only one of DTEND and DURATION can be specified"},
    CheckCase{"DTEND and DURATION before DTSTAMP", kCalendar, "BEGIN:VEVENT\nDTEND:x\nDURATION:y\nEND:VEVENT\n", "ical: failed to encode VEVENT: only one of DTEND and DURATION can be specified"},
    CheckCase{"no DTSTAMP", kCalendar, "BEGIN:VEVENT\nEND:VEVENT\n", "ical: failed to encode \"VEVENT\": want exactly one \"DTSTAMP\" property, got 0"},
    CheckCase{"no UID", kCalendar, "BEGIN:VEVENT\nDTSTAMP:x\nEND:VEVENT\n", "ical: failed to encode \"VEVENT\": want exactly one \"UID\" property, got 0"},
    CheckCase{"two UIDs", kCalendar, Event("UID:2\n"), "ical: failed to encode \"VEVENT\": want exactly one \"UID\" property, got 2"},
    CheckCase{"two SUMMARYs", kCalendar, Event("SUMMARY:a\nSUMMARY:b\n"), "ical: failed to encode \"VEVENT\": want at most one \"SUMMARY\" property, got 2"},
    CheckCase{"DTSTART counted first", kCalendar, Event("COLOR:a\nCOLOR:b\nDTSTART:a\nDTSTART:b\n"), "ical: failed to encode \"VEVENT\": want at most one \"DTSTART\" property, got 2"},
    CheckCase{"two DURATIONs", kCalendar, Event("DURATION:a\nDURATION:b\n"), "ical: failed to encode \"VEVENT\": want at most one \"DURATION\" property, got 2"},
    CheckCase{"calendar text before the event's checks", kCalendar + std::string("X-CR:a\rb\n"), "BEGIN:VEVENT\nEND:VEVENT\n", "ical: failed to encode property value: contains a CR or LF"},
    CheckCase{"value with CR", kCalendar, Event("SUMMARY:a\rb\n"), "ical: failed to encode property value: contains a CR or LF"},
    CheckCase{"other components are not checked", kCalendar, Event("BEGIN:VALARM\nX:1\nX:2\nEND:VALARM\n") + "BEGIN:VTODO\nEND:VTODO\n", ""}};

INSTANTIATE_TEST_SUITE_P(Table, EncodeCheckTest, ::testing::ValuesIn(kTableEncodeCheckTestRows),
    CaseNames([](const CheckCase& c) { return c.what; }));

TEST(EncodeTest, TextErrors) {
  auto cal = MustDecode(std::string("BEGIN:VCALENDAR\n") + kCalendar + Event("") + "END:VCALENDAR\n");
  ASSERT_TRUE(cal);
  auto& ev = *cal->children()[0];

  ev.AddProp(Property("X-A", "v", {{"P", {"say \"hi\""}}}));
  auto r = Encode(*cal);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "ical: failed to encode param value: contains a double-quote");

  ev.RemoveProps("X-A");
  ev.AddProp(Property("X-A", "line\nbreak"));
  r = Encode(*cal);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "ical: failed to encode property value: contains a CR or LF");
}

TEST(EncodeTest, ChecksComeBeforeTheComponentsText) {
  auto cal = MustDecode(std::string("BEGIN:VCALENDAR\n") + kCalendar + "BEGIN:VEVENT\nSUMMARY:a\rb\nEND:VEVENT\n" +
                        "BEGIN:VEVENT\nUID:1\nEND:VEVENT\nEND:VCALENDAR\n");
  ASSERT_TRUE(cal);
  auto r = Encode(*cal);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "ical: failed to encode \"VEVENT\": want exactly one \"DTSTAMP\" property, got 0");
}

TEST(EncodeTest, DeepTreeDoesNotRecurse) {
  auto root = Component::Make("X-ROOT");
  Component* at = root.get();
  for (int i = 0; i < 100000; ++i) {
    auto c = Component::Make("X");
    at->children().push_back(c);
    at = c.get();
  }
  auto r = Encode(*root);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().size(), std::string("BEGIN:X-ROOT\r\nEND:X-ROOT\r\n").size() + 100000 * std::string("BEGIN:X\r\nEND:X\r\n").size());
}

}  // namespace
}  // namespace ferrow::ical
