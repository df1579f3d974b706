#include "platform/ical/text_value.h"

#include <gtest/gtest.h>

#include "platform/ical/decoder.h"
#include "platform/ical/encoder.h"
#include "platform/ical/value_type.h"
#include "tests/support/case_name.h"

namespace ferrow::ical {
namespace {

struct GetCase {
  std::string line;  // the property line, or "" for none
  std::string text;  // expected text
  std::string error; // expected error, "" for none
};
inline void PrintTo(const GetCase& c, std::ostream* os) { *os << c.line; }

class GetTextTest : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetTextTest, ReadsTheFirstElementWithEscapesResolved) {
  const GetCase& c = GetParam();
  auto r = Decode("BEGIN:VCALENDAR\nBEGIN:VEVENT\n" + c.line + (c.line.empty() ? "" : "\n") +
                  "UID:second\nEND:VEVENT\nEND:VCALENDAR\n");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Component& ev = *r.value()->children()[0];
  auto got = GetText(ev, "X-T");
  if (!c.error.empty()) {
    ASSERT_FALSE(got.ok()) << c.line;
    EXPECT_EQ(got.error().text(), c.error) << c.line;
    return;
  }
  ASSERT_TRUE(got.ok()) << c.line << ": " << got.error().text();
  EXPECT_EQ(got.value(), c.text) << c.line;
}

const GetTextTest::ParamType kTableGetTextTestRows[] = {
    GetCase{"", "", ""},
    GetCase{"X-T:", "", ""},
    GetCase{"X-T:plain text", "plain text", ""},
    GetCase{"X-T:uid-1\\,part\\,two@example.com", "uid-1,part,two@example.com", ""},
    GetCase{"X-T:first,second", "first", ""},
    GetCase{"X-T:,second", "", ""},
    GetCase{"X-T:a\\\\b\\;c\\,d\\ne\\Nf", "a\\b;c,d\ne\nf", ""},
    GetCase{"X-T:a\\\\,b", "a\\", ""},
    GetCase{"X-T;VALUE=TEXT:ok", "ok", ""},
    GetCase{"X-T;VALUE=:ok", "ok", ""},
    GetCase{"X-T;LANGUAGE=de:Grüße", "Grüße", ""},
    GetCase{"X-T;VALUE=URI:http://x", "", "ical: expected value type TEXT, got \"URI\""},
    GetCase{"X-T;VALUE=text:lower", "", "ical: expected value type TEXT, got \"text\""},
    GetCase{"X-T:bad\\xescape", "", "ical: malformed text: invalid escape sequence \"\\\\x\""},
    GetCase{"X-T:a,b\\q", "", "ical: malformed text: invalid escape sequence \"\\\\q\""},
    GetCase{"X-T:ends in\\", "", "ical: malformed text: backslash at the end of the value"}};

INSTANTIATE_TEST_SUITE_P(Table, GetTextTest, ::testing::ValuesIn(kTableGetTextTestRows),
    CaseNames([](const GetCase& c) { return c.line; }));

TEST(GetTextTest, FirstPropertyOfTheName) {
  auto r = Decode("BEGIN:VCALENDAR\nUID:one\nUID:two\nEND:VCALENDAR\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(GetText(*r.value(), "UID").value(), "one");
}

TEST(SetTextTest, EscapesAndReplaces) {
  auto ev = Component::Make("VEVENT");
  ev->AddProp(Property("SUMMARY", "old one", {{"LANGUAGE", {"en"}}}));
  ev->AddProp(Property("SUMMARY", "old two"));
  SetText(*ev, "SUMMARY", "a,b;c\\d\ne\rf");
  auto all = ev->Props("SUMMARY");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->value(), "a\\,b\\;c\\\\d\\ne\rf");
  EXPECT_TRUE(all[0]->params().empty());
  EXPECT_EQ(GetText(*ev, "SUMMARY").value(), "a,b;c\\d\ne\rf");
}

TEST(SetTextTest, ReplacesInvalidUtf8) {
  auto ev = Component::Make("VEVENT");
  SetText(*ev, "SUMMARY", std::string("ok \xff\xfe end \xc3\xa9"));
  EXPECT_EQ(ev->Prop("SUMMARY")->value(), "ok \xef\xbf\xbd\xef\xbf\xbd end \xc3\xa9");
}

TEST(SetTextTest, RoundTripsThroughGetText) {
  auto ev = Component::Make("VEVENT");
  const std::string text = "back\\slash; semi, comma\nnew line";
  SetText(*ev, "DESCRIPTION", text);
  // GetText returns the first element of a list, and a set text is one element.
  EXPECT_EQ(GetText(*ev, "DESCRIPTION").value(), text);
}

TEST(SetTextTest, AddsValueTextWhereTheDefaultTypeIsNotText) {
  for (std::string_view name : {"URL", "SEQUENCE", "DTSTART", "DTSTAMP", "GEO", "ATTACH", "ORGANIZER", "ATTENDEE",
                                "DURATION", "RRULE", "FREEBUSY", "TZOFFSETTO", "TRIGGER", "PRIORITY", "SOURCE"}) {
    auto ev = Component::Make("VEVENT");
    SetText(*ev, name, "x,y");
    const Property* p = ev->Prop(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->params(), (std::vector<Param>{{"VALUE", {"TEXT"}}})) << name;
    EXPECT_EQ(p->value(), "x\\,y") << name;
    EXPECT_EQ(GetText(*ev, name).value(), "x,y") << name;
  }
  for (std::string_view name : {"SUMMARY", "UID", "DESCRIPTION", "VERSION", "PRODID", "X-CUSTOM", "CATEGORIES"}) {
    auto ev = Component::Make("VEVENT");
    SetText(*ev, name, "x");
    EXPECT_TRUE(ev->Prop(name)->params().empty()) << name;
  }
}

TEST(SetTextTest, SourceErrorEventUrlAndSequence) {
  auto ev = Component::Make("VEVENT");
  SetText(*ev, "URL", "https://example.com/a,b;c.ics");
  SetText(*ev, "SEQUENCE", "0");
  ev->AddProp(Property("UID", "u"));
  ev->AddProp(Property("DTSTAMP", "20240101T000000Z"));
  auto cal = Component::Make("VCALENDAR");
  SetText(*cal, "VERSION", "2.0");
  SetText(*cal, "PRODID", "-//x//NONSGML ferrow//EN");
  cal->children().push_back(ev);
  auto r = Encode(*cal);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(r.value().find("\r\nSEQUENCE;VALUE=TEXT:0\r\n"), std::string::npos);
  EXPECT_NE(r.value().find("\r\nURL;VALUE=TEXT:https://example.com/a\\,b\\;c.ics\r\n"), std::string::npos);
}

// Cleaning: bytes that are no UTF-8 and control characters (TAB is none)
// each become U+FFFD; clean text, ASCII or not, comes back as it is.
TEST(CleanTextTest, ReplacesWhatNoUserShouldSee) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Budget review, part 1", "Budget review, part 1"},
      {"tab\there", "tab\there"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\x89", "caf\xc3\xa9 \xf0\x9f\x8e\x89"},
      {"bell\x07", "bell\xef\xbf\xbd"},
      {"line\nbreak\rdel\x7f", "line\xef\xbf\xbd" "break\xef\xbf\xbd" "del\xef\xbf\xbd"},
      {"cut \xc3", "cut \xef\xbf\xbd"},
      {"\xff\xfe text", "\xef\xbf\xbd\xef\xbf\xbd text"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(CleanText(text), want) << ::testing::PrintToString(text);
}

// Long text is checked eight bytes at a time: every byte that needs cleaning
// is found wherever it sits, among them the edges of the byte range that
// passes (space and "~"), and a tab or a multibyte character that starts in
// one stretch of eight and ends in the next changes nothing.
TEST(CleanTextTest, FindsEachByteToCleanAtEveryPlaceInLongText) {
  const std::pair<std::string, bool> cases[] = {
      {"\x1f", true}, {"\x7f", true}, {std::string(1, '\0'), true}, {"\xff", true}, {"\xc3", true},
      {"\t", false},  {" ", false},     {"~", false},     {"\xc3\xa9", false}, {"\xf0\x9f\x8e\x89", false},
  };
  for (const auto& [bytes, needs] : cases) {
    for (size_t at = 0; at <= 20; ++at) {
      const std::string text = std::string(at, 'a') + bytes + std::string(20 - at, 'b');
      EXPECT_EQ(NeedsCleaning(text), needs) << ::testing::PrintToString(bytes) << " at " << at;
      EXPECT_EQ(CleanText(text) != text, needs) << ::testing::PrintToString(bytes) << " at " << at;
    }
  }
}

TEST(ValueTypeTest, Defaults) {
  EXPECT_EQ(DefaultValueType("url"), "URI");
  EXPECT_EQ(DefaultValueType("SEQUENCE"), "INTEGER");
  EXPECT_EQ(DefaultValueType("LAST-MODIFIED"), "DATE-TIME");
  EXPECT_EQ(DefaultValueType("TZOFFSETFROM"), "UTC-OFFSET");
  EXPECT_EQ(DefaultValueType("SUMMARY"), "TEXT");
  EXPECT_EQ(DefaultValueType("X-WR-CALNAME"), "TEXT");
  // The shortest and the longest names of the table, in any case, and names
  // no entry has the length of.
  EXPECT_EQ(DefaultValueType("GEO"), "FLOAT");
  EXPECT_EQ(DefaultValueType("percent-complete"), "INTEGER");
  EXPECT_EQ(DefaultValueType("Refresh-Interval"), "DURATION");
  EXPECT_EQ(DefaultValueType(""), "TEXT");
  EXPECT_EQ(DefaultValueType("X"), "TEXT");
  EXPECT_EQ(DefaultValueType("X-PUBLISHED-TTL-LONGER"), "TEXT");
}

}  // namespace
}  // namespace ferrow::ical
