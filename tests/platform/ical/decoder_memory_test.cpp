// Heap use of the reader: a decoded calendar costs memory in proportion to
// its text. The calendar-query of a large calendar decodes thousands of small
// objects, each kept for the run, and servers fold their long lines, so a
// fixed per-object allocation for the unfolded lines adds up to hundreds of
// megabytes. The bytes that a decoded calendar holds on the heap are counted
// (this binary replaces the global allocation functions to keep the count:
// see heap_counter.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ical/decoder.h"
#include "tests/support/heap_counter.h"
#include "tests/support/case_name.h"

namespace ferrow::ical {
namespace {

// One stored object as a server sends it back: LF line ends, long lines
// folded at 75 octets, a lower-case property name now and then.
std::string FoldedObject(int description_sentences) {
  std::string description = "DESCRIPTION:";
  for (int i = 0; i < description_sentences; ++i) {
    description += "We will go through the open tickets one by one and assign owners\\, then close. ";
  }
  std::string folded = description.substr(0, 75) + "\n";
  for (size_t i = 75; i < description.size(); i += 74) folded += " " + description.substr(i, 74) + "\n";
  return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//ferrow.dev//NONSGML ferrow//EN\n"
         "BEGIN:VEVENT\nUID:bench-000042@example.org\nDTSTAMP:20250101T090000Z\n"
         "DTSTART;TZID=Europe/Berlin:20250226T170000\nDTEND;TZID=Europe/Berlin:20250226T180000\n"
         "SUMMARY:Design review: platform\nx-custom-flag:on\n" +
         folded + "LOCATION:Room 1\\, Building A\nEND:VEVENT\nEND:VCALENDAR\n";
}

struct SizeCase {
  const char* what;
  int sentences;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class DecodeMemoryTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DecodeMemoryTest, AllocatesInProportionToTheText) {
  const SizeCase& c = GetParam();
  auto text = std::make_shared<const std::string>(FoldedObject(c.sentences));
  const size_t before = ferrow::testing::LiveHeapBytes();
  auto calendar = Decode(text);
  ASSERT_TRUE(calendar.ok()) << c.what << ": " << calendar.error().text();
  const size_t held = ferrow::testing::LiveHeapBytes() - before;
  // Component and property records, plus at most one copy of the text.
  EXPECT_LT(held, 2 * text->size() + 2048) << c.what << ": " << text->size() << " bytes of text";
}

const DecodeMemoryTest::ParamType kTableDecodeMemoryTestRows[] = {
    SizeCase{"one folded line of two parts", 1},
    SizeCase{"a calendar object of 1.5 KiB", 16},
    SizeCase{"a description of 100 KiB", 1300}};

INSTANTIATE_TEST_SUITE_P(Table, DecodeMemoryTest, ::testing::ValuesIn(kTableDecodeMemoryTestRows),
                         CaseNames([](const SizeCase& c) { return c.what; }));

}  // namespace
}  // namespace ferrow::ical
