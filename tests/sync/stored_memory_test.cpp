// Heap use of a stored object: what the run keeps of each object of the
// calendar does not grow with the object's text, so that a calendar of
// hundreds of thousands of objects is listed in memory of the order of its
// answer. The bytes held are counted (this binary replaces the global
// allocation functions: see heap_counter.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "sync/stored.h"
#include "tests/support/case_name.h"
#include "tests/support/heap_counter.h"

namespace ferrow::sync {
namespace {

// A stored event with a description of about that many bytes and an alarm.
std::string StoredText(size_t description_bytes) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//server//EN\r\nBEGIN:VEVENT\r\n"
         "UID:stored-000042@example.org\r\nDTSTAMP:20250101T090000Z\r\n"
         "DTSTART;TZID=Europe/Berlin:20250226T170000\r\nDTEND;TZID=Europe/Berlin:20250226T180000\r\n"
         "SUMMARY:Design review\r\nDESCRIPTION:" +
         std::string(description_bytes, 'x') +
         "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

struct SizeCase {
  const char* what;
  size_t description_bytes;
};

class StoredMemoryTest : public ::testing::TestWithParam<SizeCase> {};

// The object as the listing reads it.
caldav::CalendarObject Listed(size_t description_bytes) {
  caldav::CalendarObject object;
  object.path = "/calendars/user/work/stored-000042.ics";
  object.etag = "6a1c3f-42";
  Result<std::shared_ptr<ical::Component>> data = ical::Decode(StoredText(description_bytes));
  EXPECT_TRUE(data.ok()) << data.error().text();
  if (data.ok()) object.data = data.value();
  return object;
}

TEST_P(StoredMemoryTest, KeepsAFixedSizeWhateverTheText) {
  StoreObject(Listed(10), false);  // the zone's definition is loaded and kept once
  const size_t before = ferrow::testing::LiveHeapBytes();
  StoredObject stored = StoreObject(Listed(GetParam().description_bytes), false);
  const size_t held = ferrow::testing::LiveHeapBytes() - before;
  ASSERT_EQ(stored.instances.size(), 1u);
  // Path, UID and one instance: no text of the event, no parsed event.
  EXPECT_LE(held, stored.path.size() + stored.uid.size() + 96) << held << " bytes held";
}

const SizeCase kSizes[] = {{"a short object", 10}, {"an object of 1.5 KiB", 1200}, {"an object of 100 KiB", 100000}};
INSTANTIATE_TEST_SUITE_P(Sizes, StoredMemoryTest, ::testing::ValuesIn(kSizes),
                         CaseNames([](const SizeCase& c) { return c.what; }));

}  // namespace
}  // namespace ferrow::sync
