// Throughput of the iCalendar reader and writer on a generated feed of about
// 50 MB, with libical's parser on the same bytes for comparison, and the
// reader's peak memory as a multiple of the feed size.
//
//   build/bench/bench/ical_bench                 all of it
//   build/bench/bench/ical_bench --memory_only   only the peak memory figures
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ical/ical.h"

namespace {

constexpr size_t kFeedBytes = 50u << 20;

// Appends one content line folded at 75 octets, as feeds write them.
void Line(std::string& out, const std::string& line) {
  size_t i = 0;
  size_t width = 75;
  while (line.size() - i > width) {
    out.append(line, i, width);
    out += "\r\n ";
    i += width;
    width = 74;
  }
  out.append(line, i, std::string::npos);
  out += "\r\n";
}

std::string Pad2(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// A feed with one time zone and events of the usual shape: times in a zone,
// escaped text, a folded description, an organizer and attendees with
// parameters, some recurring, some with an alarm.
std::string MakeFeed(size_t at_least) {
  std::string out;
  out.reserve(at_least + 4096);
  out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp//Team Calendar 2.1//EN\r\nCALSCALE:GREGORIAN\r\n"
         "METHOD:PUBLISH\r\nX-WR-CALNAME:Team\r\nX-WR-TIMEZONE:Europe/Berlin\r\n"
         "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
         "TZNAME:CEST\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
         "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
         "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  for (int i = 0; out.size() < at_least; ++i) {
    const std::string n = std::to_string(i);
    const std::string day = "2024" + Pad2(1 + i % 12) + Pad2(1 + i % 28);
    out += "BEGIN:VEVENT\r\n";
    Line(out, "UID:" + n + "-a1b2c3d4-e5f6-7890-abcd-ef0123456789@calendar.example.com");
    Line(out, "DTSTAMP:20240101T080000Z");
    Line(out, "DTSTART;TZID=Europe/Berlin:" + day + "T" + Pad2(8 + i % 10) + "0000");
    Line(out, "DTEND;TZID=Europe/Berlin:" + day + "T" + Pad2(9 + i % 10) + "3000");
    Line(out, "CREATED:20231115T101500Z");
    Line(out, "LAST-MODIFIED:20231201T" + Pad2(i % 24) + "3000Z");
    Line(out, "SUMMARY:Project review " + n + "\\, phase two; planning");
    Line(out, "LOCATION:Meeting room B\\, building 4\\, second floor");
    Line(out, "DESCRIPTION:Agenda for review " + n +
                  ":\\n1. Status of the open items from last week\\n2. Risks and mitigations\\n"
                  "3. Budget for the next quarter\\, including travel\\n4. Any other business\\n"
                  "Join online: https://meet.example.com/j/" + n + "?pwd=abcdef");
    Line(out, "ORGANIZER;CN=\"Example, Alice\":mailto:alice@example.com");
    Line(out, "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Bob Builder:mailto:bob@example.com");
    Line(out, "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=Carol:mailto:carol@example.com");
    Line(out, "CATEGORIES:Work,Review");
    Line(out, "SEQUENCE:" + std::to_string(i % 5));
    Line(out, "STATUS:CONFIRMED");
    Line(out, "TRANSP:OPAQUE");
    if (i % 3 == 0) Line(out, "RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO,WE");
    if (i % 4 == 0) {
      out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
    }
    out += "END:VEVENT\r\n";
  }
  out += "END:VCALENDAR\r\n";
  return out;
}

const std::shared_ptr<const std::string>& Feed() {
  static const auto feed = std::make_shared<const std::string>(MakeFeed(kFeedBytes));
  return feed;
}

void BM_FerrowDecode(benchmark::State& state) {
  const auto& feed = Feed();
  for (auto _ : state) {
    auto r = ferrow::ical::Decode(feed);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * feed->size()));
}

void BM_FerrowDecodeEncode(benchmark::State& state) {
  const auto& feed = Feed();
  for (auto _ : state) {
    auto r = ferrow::ical::Decode(feed);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    auto e = ferrow::ical::Encode(*r.value());
    if (!e.ok()) {
      state.SkipWithError(e.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(e.value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * feed->size()));
}

void BM_LibicalParse(benchmark::State& state) {
  const auto& feed = Feed();
  for (auto _ : state) {
    icalcomponent* c = icalparser_parse_string(feed->c_str());
    if (c == nullptr) state.SkipWithError("libical parse failed");
    benchmark::DoNotOptimize(c);
    if (c) icalcomponent_free(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * feed->size()));
}

BENCHMARK(BM_FerrowDecode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_FerrowDecodeEncode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_LibicalParse)->Unit(benchmark::kMillisecond)->MinTime(3);

// The peak resident set size (VmHWM) in bytes.
long long PeakRss() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      long long kb = 0;
      in >> kb;
      return kb * 1024;
    }
    std::getline(in, key);
  }
  return -1;
}

// Resets VmHWM to the current resident size.
bool ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// The reader's peak memory on the feed: the resident high-water mark while
// decoding, over the feed's size, with the feed itself counted in.
void ReportPeakMemory() {
  const auto& feed = Feed();
  const double size = static_cast<double>(feed->size());
  if (!ResetPeakRss()) {
    std::printf("peak memory: cannot reset VmHWM (/proc/self/clear_refs)\n");
    return;
  }
  const long long before = PeakRss();
  {
    auto r = ferrow::ical::Decode(feed);
    if (!r.ok()) std::printf("decode failed: %s\n", r.error().text().c_str());
    const long long after = PeakRss();
    std::printf("feed: %.1f MB\n", size / 1e6);
    std::printf("ferrow decode: peak %.2fx the feed size (feed included), %.2fx on top of the feed\n",
                (static_cast<double>(after - before) + size) / size, static_cast<double>(after - before) / size);
  }
  ResetPeakRss();
  const long long lbefore = PeakRss();
  {
    icalcomponent* c = icalparser_parse_string(feed->c_str());
    const long long after = PeakRss();
    std::printf("libical parse: peak %.2fx the feed size (feed included), %.2fx on top of the feed\n",
                (static_cast<double>(after - lbefore) + size) / size, static_cast<double>(after - lbefore) / size);
    if (c) icalcomponent_free(c);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool memory_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory_only") == 0) memory_only = true;
  }
  ReportPeakMemory();
  if (memory_only) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
