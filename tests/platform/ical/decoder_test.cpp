#include "platform/ical/decoder.h"
#include "tests/platform/ical/must_decode.h"
#include "tests/support/case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ferrow::ical {
namespace {

struct ErrorCase {
  const char* what;
  std::string input;
  std::string error;
};
inline void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// One case (or a few) per error of the reader, each line inside an otherwise
// well-formed calendar unless the case is about the first line.
std::string Wrap(const std::string& line) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\n" + line +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class DecodeErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeErrorTest, GivesTheReadersError) {
  const ErrorCase& c = GetParam();
  auto r = Decode(std::string_view(c.input));
  ASSERT_FALSE(r.ok()) << c.what;
  EXPECT_EQ(r.error().text(), c.error) << c.what;
}

const DecodeErrorTest::ParamType kTableDecodeErrorTestRows[] = {
    ErrorCase{"empty stream", "", "EOF"},
    ErrorCase{"only line ends", "\r\n\n\r\n", "EOF"},
    ErrorCase{"cut before the END", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n", "EOF"},
    ErrorCase{"cut inside the END line", "BEGIN:VCALENDAR\r\nEND:VCALEN", "ical: malformed component: expected END property for \"VCALENDAR\", got \"VCALEN\""},
    ErrorCase{"no colon on the first line", "BEGIN VCALENDAR\r\n", "ical: malformed content line: missing colon"},
    ErrorCase{"first line is not BEGIN", "VERSION:2.0\r\nBEGIN:VCALENDAR\r\n", "ical: malformed component: expected BEGIN property, got \"VERSION\""},
    ErrorCase{"first name is upper-cased in the error", "version:2.0\r\n", "ical: malformed component: expected BEGIN property, got \"VERSION\""},
    ErrorCase{"first line after blanks is not BEGIN", "  VERSION:2.0\r\nBEGIN:VCALENDAR\r\n", "ical: malformed component: expected BEGIN property, got \"VERSION\""},
    ErrorCase{"END without colon is dropped and leaves its component open", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND\r\nEND:VCALENDAR\r\n", "ical: malformed component: expected END property for \"VEVENT\", got \"VCALENDAR\""},
    ErrorCase{"END of another component", Wrap("END:VTODO"), "ical: malformed component: expected END property for \"VEVENT\", got \"VTODO\""},
    ErrorCase{"END value shown as written", "BEGIN:VCALENDAR\r\nEND:vcalendarD\r\n", "ical: malformed component: expected END property for \"VCALENDAR\", got \"vcalendarD\""},
    ErrorCase{"top-level VEVENT", "BEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n", "ical: invalid toplevel component name: expected \"VCALENDAR\", got \"VEVENT\""},
    ErrorCase{"top-level name upper-cased", "BEGIN:vcard\r\nEND:vcard\r\n", "ical: invalid toplevel component name: expected \"VCALENDAR\", got \"VCARD\""}};

INSTANTIATE_TEST_SUITE_P(Table, DecodeErrorTest, ::testing::ValuesIn(kTableDecodeErrorTestRows),
    CaseNames([](const ErrorCase& c) { return c.what; }));

// A line inside the calendar that does not parse is left out, with the
// reader's error and its line number; the rest is read.
class DroppedLineTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DroppedLineTest, IsLeftOutAndNamed) {
  const ErrorCase& c = GetParam();
  std::vector<std::string> dropped;
  auto r = Decode(std::string_view(c.input), &dropped);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Component& event = *r.value()->children().at(0);
  ASSERT_EQ(event.props().size(), 1u);
  EXPECT_EQ(event.props()[0].name(), "UID");
  EXPECT_EQ(dropped, std::vector<std::string>{"ical: line 5 dropped: " + c.error});
  EXPECT_TRUE(Decode(std::string_view(c.input)).ok()) << "dropped without being asked for the lines too";
}

const DroppedLineTest::ParamType kTableDroppedLineTestRows[] = {
    ErrorCase{"no colon, no semicolon", Wrap("SUMMARY hello"), "ical: malformed content line: missing colon"},
    ErrorCase{"line begins with a colon", Wrap(":hello"), "ical: malformed content line: empty property name"},
    ErrorCase{"line begins with a semicolon", Wrap(";A=1:hello"), "ical: malformed content line: empty property name"},
    ErrorCase{"parameter without equal sign", Wrap("SUMMARY;LANGUAGE:hello"), "ical: malformed param: missing equal sign"},
    ErrorCase{"parameter name then another parameter", Wrap("SUMMARY;A;B=1:hello"), "ical: malformed param: missing equal sign"},
    ErrorCase{"empty parameter before the colon", Wrap("SUMMARY;:hello"), "ical: malformed param: missing equal sign"},
    ErrorCase{"empty parameter name", Wrap("SUMMARY;=en:hello"), "ical: malformed param: empty param name"},
    ErrorCase{"unterminated quoted value", Wrap("SUMMARY;X=\"abc:hello"), "ical: malformed param value: unterminated quoted string"},
    ErrorCase{"double quote inside a plain value", Wrap("SUMMARY;X=ab\"c\":hello"), "ical: malformed param value: illegal double-quote"},
    ErrorCase{"plain value to the end of the line", Wrap("SUMMARY;X=abc"), "ical: malformed property: expected colon"},
    ErrorCase{"quoted value at the end of the line", Wrap("SUMMARY;X=\"a:b\""), "ical: malformed property: expected colon"},
    ErrorCase{"comma at the end of the line", Wrap("SUMMARY;X=a,"), "ical: malformed property: expected colon"},
    ErrorCase{"equal sign at the end of the line", Wrap("SUMMARY;X="), "ical: malformed property: expected colon"},
    ErrorCase{"stray character after a quoted value", Wrap("SUMMARY;X=\"a\"b:hello"), "ical: unexpected character 'b' after decoding param value"},
    ErrorCase{"stray quote after a quoted value", Wrap("SUMMARY;X=\"a\"\":hello"), "ical: unexpected character '\"' after decoding param value"},
    ErrorCase{"stray non-ASCII character", Wrap("SUMMARY;X=\"a\"\xc3\xa9:hello"), "ical: unexpected character '\xc3\xa9' after decoding param value"}};

INSTANTIATE_TEST_SUITE_P(Table, DroppedLineTest, ::testing::ValuesIn(kTableDroppedLineTestRows),
    CaseNames([](const ErrorCase& c) { return c.what; }));

TEST(DecodeTest, ByteOrderMarkIsSkipped) {
  std::vector<std::string> dropped;
  auto r = Decode(std::string_view("\xef\xbb\xbf" "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"), &dropped);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value()->Prop("VERSION")->value(), "2.0");
  EXPECT_TRUE(dropped.empty());
  auto twice = Decode(std::string_view("\xef\xbb\xbf\xef\xbb\xbf" "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
  EXPECT_FALSE(twice.ok()) << "only one mark, at the very start";
}

TEST(DecodeTest, WhiteSpaceBeforeTheFirstLineIsSkipped) {
  for (std::string_view before : {"   ", "\t", "\r\n  \n ", "\xef\xbb\xbf  "}) {
    std::vector<std::string> dropped;
    auto r = Decode(std::string(before) + "BEGIN:VCALENDAR\nVERSION:2.0\nBAD LINE\nEND:VCALENDAR\n", &dropped);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value()->Prop("VERSION")->value(), "2.0");
    const int bad_line = 3 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    EXPECT_THAT(dropped, ::testing::ElementsAre("ical: line " + std::to_string(bad_line) +
                                                " dropped: ical: malformed content line: missing colon"));
  }
  EXPECT_EQ(Decode(std::string_view(" \n\t")).error().text(), "EOF");
  EXPECT_FALSE(Decode(std::string_view("  VERSION:2.0\nBEGIN:VCALENDAR\nEND:VCALENDAR\n")).ok())
      << "the first line is still the BEGIN";
}

TEST(DecodeTest, DroppedLinesNameTheirFirstPhysicalLine) {
  std::vector<std::string> dropped;
  auto r = Decode(std::string_view(
                      "BEGIN:VCALENDAR\n\nBEGIN:VEVENT\nDESCRIPTION;X=\"a\n b\"c:folded\nUID:1\n"
                      "no colon\nEND:VEVENT\nEND:VCALENDAR\n"),
                  &dropped);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(dropped, (std::vector<std::string>{
                         "ical: line 4 dropped: ical: unexpected character 'c' after decoding param value",
                         "ical: line 7 dropped: ical: malformed content line: missing colon"}));
}

TEST(DecodeTest, KeepsNamesUpperCasedAndValuesAsStored) {
  auto cal = MustDecode(
      "BEGIN:VCALENDAR\r\n"
      "version:2.0\r\n"
      "BEGIN:VEVENT\r\n"
      "uid:a\\,b\r\n"
      "Summary;language=en;X-Q=\"a;b:c,d\",plain:Hello\\, world; x:y\r\n"
      "ATTENDEE;CN=One:mailto:one@example.com\r\n"
      "ATTENDEE;CN=Two:mailto:two@example.com\r\n"
      "X-EMPTY:\r\n"
      "END:VEVENT\r\n"
      "END:VCALENDAR\r\n");
  ASSERT_TRUE(cal);
  EXPECT_EQ(cal->name(), "VCALENDAR");
  ASSERT_NE(cal->Prop("VERSION"), nullptr);
  EXPECT_EQ(cal->Prop("VERSION")->name(), "VERSION");
  ASSERT_EQ(cal->children().size(), 1u);
  const Component& ev = *cal->children()[0];
  EXPECT_EQ(ev.name(), "VEVENT");
  EXPECT_EQ(ev.Prop("UID")->value(), "a\\,b");
  const Property* s = ev.Prop("SUMMARY");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name(), "SUMMARY");
  EXPECT_EQ(s->value(), "Hello\\, world; x:y");
  EXPECT_EQ(s->Param("LANGUAGE"), "en");
  EXPECT_EQ(s->Param("X-Q"), "a;b:c,d");
  EXPECT_EQ(s->Param("MISSING"), "");
  std::vector<Param> want = {{"LANGUAGE", {"en"}}, {"X-Q", {"a;b:c,d", "plain"}}};
  EXPECT_EQ(s->params(), want);
  auto attendees = ev.Props("ATTENDEE");
  ASSERT_EQ(attendees.size(), 2u);
  EXPECT_EQ(attendees[0]->Param("CN"), "One");
  EXPECT_EQ(attendees[1]->value(), "mailto:two@example.com");
  EXPECT_EQ(ev.Prop("X-EMPTY")->value(), "");
}

TEST(DecodeTest, LowerCaseBeginAndEnd) {
  auto cal = MustDecode("begin:vcalendar\nBegin:vEvent\nuid:1\nend:VEVENT\nEND:vcalendar\n");
  ASSERT_TRUE(cal);
  EXPECT_EQ(cal->name(), "VCALENDAR");
  ASSERT_EQ(cal->children().size(), 1u);
  EXPECT_EQ(cal->children()[0]->name(), "VEVENT");
}

TEST(DecodeTest, ContinuationLinesMixedLineEndsAndEmptyLines) {
  auto cal = MustDecode(
      "BEGIN:VCALENDAR\n"
      "\r\n"
      "BEGIN:VEVENT\r\n"
      "DESCRIPTION:one\r\n"
      "  two\n"
      "\tthree\r\n"
      "\n"
      " four\n"
      "SUMMARY;X=\"a\r\n"
      " b\":c\n"
      "SUM\r\n"
      " MARY:d\r\n"
      "X-CR:a\rb\r\r\n"
      "END:VEVENT\n"
      "\n\n"
      "END:VCALENDAR");
  ASSERT_TRUE(cal);
  const Component& ev = *cal->children()[0];
  EXPECT_EQ(ev.Prop("DESCRIPTION")->value(), "one twothreefour");
  auto summaries = ev.Props("SUMMARY");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0]->Param("X"), "ab");
  EXPECT_EQ(summaries[0]->value(), "c");
  EXPECT_EQ(summaries[1]->value(), "d");
  // A lone CR is an ordinary byte; only one CR before LF belongs to the line end.
  EXPECT_EQ(ev.Prop("X-CR")->value(), "a\rb\r");
}

TEST(DecodeTest, ChildrenInFeedOrder) {
  auto cal = MustDecode(
      "BEGIN:VCALENDAR\r\n"
      "BEGIN:VEVENT\r\nUID:1\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:X\r\nBEGIN:STANDARD\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n");
  ASSERT_TRUE(cal);
  ASSERT_EQ(cal->children().size(), 3u);
  EXPECT_EQ(cal->children()[0]->Prop("UID")->value(), "1");
  EXPECT_EQ(cal->children()[0]->children()[0]->name(), "VALARM");
  EXPECT_EQ(cal->children()[1]->name(), "VTIMEZONE");
  EXPECT_EQ(cal->children()[1]->children()[0]->name(), "STANDARD");
  EXPECT_EQ(cal->children()[2]->Prop("UID")->value(), "2");
}

// Components of the name kept bare keep their own properties and lose what
// they nest, only directly under the calendar; what they nest is still read
// and checked as any other.
TEST(DecodeTest, KeepsComponentsOfOneNameUnderTheCalendarBare) {
  const std::string zone = "BEGIN:VTIMEZONE\r\nTZID:X\r\nBEGIN:STANDARD\r\nBAD LINE\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + zone +
                           "BEGIN:VEVENT\r\nUID:1\r\n" + zone + "END:VEVENT\r\n" + "BEGIN:vtimezone\r\nEND:vtimezone\r\n" +
                           "BEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  std::vector<std::string> dropped;
  auto r = Decode(std::make_shared<const std::string>(text), &dropped, "VTIMEZONE");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Component& cal = *r.value();
  EXPECT_EQ(cal.Prop("VERSION")->value(), "2.0");
  ASSERT_EQ(cal.children().size(), 4u);
  EXPECT_EQ(cal.children()[0]->name(), "VTIMEZONE");
  EXPECT_EQ(cal.children()[0]->Prop("TZID")->value(), "X");
  EXPECT_THAT(cal.children()[0]->children(), ::testing::IsEmpty());
  EXPECT_EQ(cal.children()[1]->Prop("UID")->value(), "1");
  ASSERT_EQ(cal.children()[1]->children().size(), 1u);  // nested deeper: kept whole
  EXPECT_EQ(cal.children()[1]->children()[0]->name(), "VTIMEZONE");
  EXPECT_EQ(cal.children()[1]->children()[0]->children().size(), 1u);
  EXPECT_EQ(cal.children()[2]->name(), "VTIMEZONE");
  EXPECT_THAT(cal.children()[2]->props(), ::testing::IsEmpty());
  EXPECT_EQ(cal.children()[3]->Prop("UID")->value(), "2");
  // The bad line of each zone is dropped and named, the bare one's too.
  EXPECT_THAT(dropped, ::testing::ElementsAre("ical: line 6 dropped: ical: malformed content line: missing colon",
                                              "ical: line 14 dropped: ical: malformed content line: missing colon"));

  // A bare component must end as any other, and the calendar after it.
  for (const std::string& broken :
       {std::string("BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nBEGIN:STANDARD\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n"),
        std::string("BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:X\r\n")}) {
    auto plain = Decode(std::string_view(broken));
    auto leaving = Decode(std::make_shared<const std::string>(broken), nullptr, "VTIMEZONE");
    ASSERT_FALSE(plain.ok());
    ASSERT_FALSE(leaving.ok());
    EXPECT_EQ(leaving.error().text(), plain.error().text());
  }
}

TEST(DecodeTest, StopsAtTheEndOfTheFirstCalendar) {
  auto cal = MustDecode(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
      "this line is junk\r\n;and so is this\r\n");
  ASSERT_TRUE(cal);
  ASSERT_EQ(cal->children().size(), 1u);
  EXPECT_EQ(cal->children()[0]->Prop("UID")->value(), "1");
}

TEST(DecodeTest, EventsOutliveTheCalendarAndTheCallersBytes) {
  std::shared_ptr<Component> event;
  {
    auto bytes = std::make_shared<std::string>(
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:kept\r\nSUMMARY;LANGUAGE=en:hello\r\n"
        "description:fol\r\n ded\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    auto r = Decode(std::shared_ptr<const std::string>(bytes));
    ASSERT_TRUE(r.ok());
    event = r.value()->children()[0];
  }
  EXPECT_EQ(event->Prop("UID")->value(), "kept");
  EXPECT_EQ(event->Prop("SUMMARY")->Param("LANGUAGE"), "en");
  EXPECT_EQ(event->Prop("DESCRIPTION")->name(), "DESCRIPTION");
  EXPECT_EQ(event->Prop("DESCRIPTION")->value(), "folded");
  Property copy = *event->Prop("SUMMARY");
  event.reset();
  EXPECT_EQ(copy.value(), "hello");
  EXPECT_EQ(copy.params()[0].name, "LANGUAGE");
}

// SameAs: read lines against read lines, and against properties built in
// code, whose parameters have no stored text.
TEST(PropertyTest, SameAsComparesTheBytesAndParsedParametersOfBuiltOnes) {
  auto cal = MustDecode(
      "BEGIN:VCALENDAR\r\n"
      "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"  // 0
      "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"  // 1: the same
      "ATTENDEE;CN=\"Ann\";PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"  // 2: quoted
      "ATTENDEE;PARTSTAT=ACCEPTED;CN=Ann:mailto:ann@example.org\r\n"  // 3: reordered
      "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:bob@example.org\r\n"  // 4: other value
      "X-ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"  // 5: other name
      "ATTENDEE:mailto:ann@example.org\r\n"  // 6: no parameters
      "END:VCALENDAR\r\n");
  ASSERT_TRUE(cal);
  const std::vector<Property>& p = cal->props();
  ASSERT_EQ(p.size(), 7u);
  EXPECT_TRUE(p[0].SameAs(p[1]));
  for (size_t other : {2u, 3u, 4u, 5u, 6u}) EXPECT_FALSE(p[0].SameAs(p[other])) << other;

  const Property built("attendee", "mailto:ann@example.org", {{"cn", {"Ann"}}, {"PARTSTAT", {"ACCEPTED"}}});
  const Property declined("ATTENDEE", "mailto:ann@example.org", {{"CN", {"Ann"}}, {"PARTSTAT", {"DECLINED"}}});
  const Property bare("ATTENDEE", "mailto:ann@example.org");
  EXPECT_TRUE(built.SameAs(p[0]));
  EXPECT_TRUE(p[0].SameAs(built));
  EXPECT_TRUE(built.SameAs(Property(built)));
  EXPECT_FALSE(built.SameAs(declined));  // neither has parameter text
  EXPECT_FALSE(declined.SameAs(p[0]));
  EXPECT_FALSE(bare.SameAs(built));
  EXPECT_TRUE(bare.SameAs(p[6]));
  EXPECT_FALSE(bare.SameAs(p[0]));
}

// Components nested this deep under the VCALENDAR (at depth 1), BEGIN:X
// after BEGIN:X, each closed or the input cut off after the last BEGIN.
struct DepthCase {
  const char* what;
  int depth;
  bool closed;
  const char* leave_out;  // a name to keep bare under the calendar, or ""
  const char* error;      // "" when it decodes
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.what; }

class DecodeDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DecodeDepthTest, ComponentsNestedDeeperThan64AreStructuralDamage) {
  const DepthCase& c = GetParam();
  std::string text = "BEGIN:VCALENDAR\n";
  for (int i = 1; i < c.depth; ++i) text += "BEGIN:X\nX-LEVEL:" + std::to_string(i) + "\n";
  if (c.closed) {
    for (int i = 1; i < c.depth; ++i) text += "END:X\n";
    text += "END:VCALENDAR\n";
  }
  auto decoded = Decode(std::make_shared<const std::string>(text), nullptr, c.leave_out);
  if (*c.error != '\0') {
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().text(), c.error);
    return;
  }
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  const Component* at = decoded.value().get();
  int depth = 1;
  for (; !at->children().empty(); ++depth) at = at->children()[0].get();
  EXPECT_EQ(depth, *c.leave_out != '\0' ? 2 : c.depth);  // the bare component, nothing under it
}

const char kTooDeep[] = "ical: malformed component: components nested deeper than 64";

const DepthCase kDepthCases[] = {
    {"three_levels", 3, true, "", ""},
    {"64_levels", 64, true, "", ""},
    {"65_levels", 65, true, "", kTooDeep},
    {"65_levels_left_out", 65, true, "X", kTooDeep},
    {"64_levels_left_out", 64, true, "X", ""},
    // 2 MB of BEGIN lines, as a broken feed sends them: refused at level 65,
    // nothing deep ever built.
    {"100000_levels", 100000, true, "", kTooDeep},
    {"100000_levels_cut_off", 100000, false, "", kTooDeep},
    {"64_levels_cut_off", 64, false, "", "EOF"},
};
INSTANTIATE_TEST_SUITE_P(Depths, DecodeDepthTest, ::testing::ValuesIn(kDepthCases),
                         CaseNames([](const DepthCase& c) { return c.what; }));

TEST(ComponentTest, ADeepTreeIsTornDownWithoutRecursion) {
  // Built in code, where no depth limit holds: 200,000 levels would
  // overflow the stack if destruction recursed.
  auto root = Component::Make("X-ROOT");
  Component* at = root.get();
  for (int i = 0; i < 200000; ++i) {
    auto c = Component::Make("X");
    at->children().push_back(c);
    at = c.get();
  }
  std::weak_ptr<Component> first = root->children()[0];
  root.reset();
  EXPECT_TRUE(first.expired());
}

TEST(ComponentTest, TeardownKeepsASubtreeStillHeldElsewhere) {
  auto root = Component::Make("X-ROOT");
  Component* at = root.get();
  std::shared_ptr<Component> held;
  for (int i = 0; i < 100000; ++i) {
    auto c = Component::Make("X");
    c->AddProp(Property("X-LEVEL", std::to_string(i)));
    at->children().push_back(c);
    at = c.get();
    if (i == 50000) held = c;
  }
  root.reset();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Prop("X-LEVEL")->value(), "50000");
  int below = 0;
  for (const Component* c = held.get(); !c->children().empty(); c = c->children()[0].get()) ++below;
  EXPECT_EQ(below, 100000 - 50000 - 1);
}

TEST(ComponentTest, ForEachComponentVisitsParentsFirstInStoredOrderAndStops) {
  auto cal = MustDecode(
      "BEGIN:VCALENDAR\nBEGIN:A\nBEGIN:B\nEND:B\nBEGIN:C\nEND:C\nEND:A\nBEGIN:D\nEND:D\nEND:VCALENDAR\n");
  ASSERT_TRUE(cal);
  std::string seen;
  EXPECT_TRUE(ForEachComponent(*cal, [&](const Component& c) {
    seen += std::string(c.name()) + " ";
    return true;
  }));
  EXPECT_EQ(seen, "VCALENDAR A B C D ");
  seen.clear();
  EXPECT_FALSE(ForEachComponent(*cal, [&](const Component& c) {
    seen += std::string(c.name()) + " ";
    return c.name() != "B";
  }));
  EXPECT_EQ(seen, "VCALENDAR A B ");
}

TEST(DecodeTest, LongLinesHaveNoLimit) {
  std::string value(3 << 20, 'x');
  auto cal = MustDecode("BEGIN:VCALENDAR\nX-LONG:" + value + "\nEND:VCALENDAR\n");
  ASSERT_TRUE(cal);
  EXPECT_EQ(cal->Prop("X-LONG")->value(), value);
}

}  // namespace
}  // namespace ferrow::ical
