// Choosing what is mirrored, end to end against real servers (Radicale and
// SabreDAV, each started once per process and shared by its cases): a table
// of the options alone and together. Each case mirrors one feed into an
// empty calendar and checks what the calendar then holds (read back with a
// calendar-query), the progress line with the counts kept and left out, and
// that a second run with the same feed and options writes nothing. Then a
// change of options rewrites only the events it changes, and an event the
// filters leave out goes under -remove=unknown and stays under error.
//
// With the real-world corpus beside the repository, every feed of it is also
// mirrored into Radicale as a busy-only copy of a window of time
// (ShapeCorpus): the second run writes nothing, and nothing stored lies
// outside the window.
#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "ferrow_process.h"
#include "run_output.h"
#include "tests/e2e/support/dav_server.h"
#include "tests/e2e/support/seen_events.h"

namespace ferrow::testing::shaping {
namespace {

// The servers of this file, started on first use, stopped at the process's end.
class Servers : public ::testing::Environment {
 public:
  struct Entry {
    std::unique_ptr<DavServer> server;
    std::string skip, error;
  };
  static Entry& Get(const std::string& name) {
    Entry& e = entries_[name];
    if (!e.server && e.skip.empty() && e.error.empty()) {
      e.server = DavServer::Start(name, &e.skip, &e.error);
      if (!e.server && e.skip.empty() && e.error.empty()) e.error = name + " did not start";
    }
    return e;
  }
  void TearDown() override { entries_.clear(); }

 private:
  static inline std::map<std::string, Entry> entries_;
};
const auto* const kServersEnvironment = ::testing::AddGlobalTestEnvironment(new Servers);

// A UTC date-time n days (and hours) from today's midnight UTC.
std::string At(int days, int hours = 0) {
  const auto now = std::chrono::system_clock::now();
  const cctz::civil_day today = cctz::civil_day(cctz::convert(now, cctz::utc_time_zone()));
  const cctz::civil_second t = cctz::civil_second(today + days) + hours * 3600;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", static_cast<int>(t.year()), t.month(), t.day(), t.hour(),
                t.minute(), t.second());
  return buf;
}
std::string Day(int days) { return At(days).substr(0, 8); }
// Midnight UTC n days from today as SeenEvents writes a time.
std::string Seen(int days) {
  const std::string t = At(days);
  return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + "T00:00:00Z";
}

std::string Event(const std::string& uid, const std::vector<std::string>& lines) {
  std::string out = "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\n";
  for (const std::string& l : lines) out += l + "\r\n";
  return out + "END:VEVENT\r\n";
}

// The feed of the table: a club's calendar around today. The training series
// began 399 days ago and runs weekly; its instance a week from today is
// moved by a day. The quiz night keeps one UID for every episode: the one 60
// days ago first, then next week's special, an event of its own that is
// chosen on its own.
std::string ClubFeed() {
  std::string feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Club//Fixtures//EN\r\n";
  feed += Event(
      "fixture-a",
      {"DTSTART:" + At(10, 15), "DTEND:" + At(10, 17), "SUMMARY:Team A vs Team C", "DESCRIPTION:Bring the red kit",
       "LOCATION:North ground", "ATTENDEE;CN=Coach:mailto:coach@club.test", "CATEGORIES:Football", "TRANSP:OPAQUE",
       "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT1H", "DESCRIPTION:Kick-off soon", "END:VALARM"});
  feed += Event("fixture-b", {"DTSTART:" + At(12, 15), "DTEND:" + At(12, 17), "SUMMARY:Team B vs Team D"});
  feed += Event("cancelled", {"DTSTART:" + At(5, 15), "DTEND:" + At(5, 17), "SUMMARY:Team A vs Team E (Cancelled)",
                              "STATUS:CANCELLED"});
  feed += Event("holiday", {"DTSTART;VALUE=DATE:" + Day(20), "DTEND;VALUE=DATE:" + Day(21), "SUMMARY:Club holiday",
                            "CATEGORIES:Holidays", "TRANSP:TRANSPARENT"});
  feed += Event("old", {"DTSTART:" + At(-60, 15), "DTEND:" + At(-60, 17), "SUMMARY:Team A final"});
  feed += Event("training", {"DTSTART:" + At(-399, 18), "DTEND:" + At(-399, 20), "RRULE:FREQ=WEEKLY",
                             "SUMMARY:Team A training", "LOCATION:Gym"});
  feed += Event("training", {"RECURRENCE-ID:" + At(7, 18), "DTSTART:" + At(8, 18), "DTEND:" + At(8, 20),
                             "SUMMARY:Team A training (moved)", "LOCATION:Gym"});
  feed += Event("far", {"DTSTART:" + At(400, 15), "DTEND:" + At(400, 17), "SUMMARY:Team A tour"});
  feed += Event("quiz", {"DTSTART:" + At(-60, 19), "DTEND:" + At(-60, 21), "SUMMARY:Quiz night"});
  feed += Event("quiz", {"DTSTART:" + At(7, 19), "DTEND:" + At(7, 21), "SUMMARY:Quiz night: Team A special"});
  return feed + "END:VCALENDAR\r\n";
}

// What a stored event shows of what the options change, one line each:
// "UID[ @RECURRENCE-ID] SUMMARY=... CLASS=... TRANSP=... [+details]
// [alarm TRIGGER DESCRIPTION]...". Details: any of DESCRIPTION, LOCATION,
// ATTENDEE, CATEGORIES.
std::vector<std::string> Unfolded(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
      out.back() += line.substr(1);
    } else {
      out.push_back(line);
    }
  }
  return out;
}

std::string NameOf(const std::string& line) { return line.substr(0, line.find_first_of(";:")); }
std::string ValueOf(const std::string& line) {
  // The value after the first colon outside a quoted parameter value.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return line.substr(i + 1);
  }
  return "";
}

std::set<std::string> Stored(const DavServer& server, const std::string& cal) {
  std::set<std::string> out;
  for (const auto& [path, text] : server.Reader().Query(cal)) {
    std::string uid, rid, summary, klass = "-", transp = "-", alarms;
    bool details = false, in_event = false, in_alarm = false;
    std::string trigger, alarm_description;
    for (const std::string& line : Unfolded(text)) {
      const std::string name = NameOf(line), value = ValueOf(line);
      if (line == "BEGIN:VEVENT") {
        in_event = true;
        uid = rid = summary = alarms = "";
        klass = transp = "-";
        details = false;
      } else if (line == "END:VEVENT") {
        in_event = false;
        std::string shown = uid + (rid.empty() ? "" : " @" + rid) + " SUMMARY=" + summary + " CLASS=" + klass +
                            " TRANSP=" + transp + (details ? " +details" : "") + alarms;
        out.insert(shown);
      } else if (line == "BEGIN:VALARM") {
        in_alarm = true;
        trigger = alarm_description = "";
      } else if (line == "END:VALARM") {
        in_alarm = false;
        alarms += " alarm " + trigger + " " + alarm_description;
      } else if (in_alarm) {
        if (name == "TRIGGER") trigger = value;
        if (name == "DESCRIPTION") alarm_description = value;
      } else if (in_event) {
        if (name == "UID") uid = value;
        if (name == "RECURRENCE-ID") rid = value == At(7, 18) ? "moved" : value;
        if (name == "SUMMARY") summary = value;
        if (name == "CLASS") klass = value;
        if (name == "TRANSP") transp = value;
        if (name == "DESCRIPTION" || name == "LOCATION" || name == "ATTENDEE" || name == "CATEGORIES") details = true;
      }
    }
  }
  return out;
}

// The UID the second quiz night is written under.
std::string QuizSpecial() { return "quiz-" + At(7, 19); }

// The events of the feed as they are stored without options.
const std::map<std::string, std::string> kPlain = {
    {"fixture-a", "fixture-a SUMMARY=Team A vs Team C CLASS=- TRANSP=OPAQUE +details alarm -PT1H Kick-off soon"},
    {"fixture-b", "fixture-b SUMMARY=Team B vs Team D CLASS=- TRANSP=-"},
    {"cancelled", "cancelled SUMMARY=Team A vs Team E (Cancelled) CLASS=- TRANSP=-"},
    {"holiday", "holiday SUMMARY=Club holiday CLASS=- TRANSP=TRANSPARENT +details"},
    {"old", "old SUMMARY=Team A final CLASS=- TRANSP=-"},
    {"training", "training SUMMARY=Team A training CLASS=- TRANSP=- +details"},
    {"training-moved", "training @moved SUMMARY=Team A training (moved) CLASS=- TRANSP=- +details"},
    {"far", "far SUMMARY=Team A tour CLASS=- TRANSP=-"},
    {"quiz", "quiz SUMMARY=Quiz night CLASS=- TRANSP=-"},
    {"quiz-special", QuizSpecial() + " SUMMARY=Quiz night: Team A special CLASS=- TRANSP=-"},
};

std::set<std::string> Plain(const std::vector<std::string>& keys) {
  std::set<std::string> out;
  for (const std::string& k : keys) out.insert(kPlain.at(k));
  return out;
}

struct Case {
  std::string name;
  std::vector<std::string> options;
  std::set<std::string> stored;
  std::string counts;  // the progress line
};

const std::vector<std::string> kAll = {"fixture-a", "fixture-b",      "cancelled", "holiday", "old",
                                       "training",  "training-moved", "far",       "quiz",    "quiz-special"};

std::vector<Case> Cases() {
  return {
      {"include",
       {"-include", "summary=Team A"},
       Plain({"fixture-a", "cancelled", "old", "training", "training-moved", "far", "quiz-special"}),
       "…chosen events: 7 kept, 3 left out"},
      {"exclude",
       {"-exclude", "status=CANCELLED", "-exclude", "categories=^Holidays$"},
       Plain({"fixture-a", "fixture-b", "old", "training", "training-moved", "far", "quiz", "quiz-special"}),
       "…chosen events: 8 kept, 2 left out"},
      {"window",
       {"-past", "30d", "-future", "52w"},
       Plain({"fixture-a", "fixture-b", "cancelled", "holiday", "training", "training-moved", "quiz-special"}),
       "…chosen events: 7 kept, 3 left out"},
      {"busy_only",
       {"-busy-only"},
       {"fixture-a SUMMARY=Busy CLASS=PRIVATE TRANSP=OPAQUE", "fixture-b SUMMARY=Busy CLASS=PRIVATE TRANSP=-",
        "cancelled SUMMARY=Busy CLASS=PRIVATE TRANSP=-", "holiday SUMMARY=Busy CLASS=PRIVATE TRANSP=TRANSPARENT",
        "old SUMMARY=Busy CLASS=PRIVATE TRANSP=-", "training SUMMARY=Busy CLASS=PRIVATE TRANSP=-",
        "training @moved SUMMARY=Busy CLASS=PRIVATE TRANSP=-", "far SUMMARY=Busy CLASS=PRIVATE TRANSP=-",
        "quiz SUMMARY=Busy CLASS=PRIVATE TRANSP=-", QuizSpecial() + " SUMMARY=Busy CLASS=PRIVATE TRANSP=-"},
       "…chosen events: 10 kept, 0 left out"},
      {"alarms_drop",
       {"-alarms", "drop"},
       [] {
         std::set<std::string> s =
             Plain({"fixture-b", "cancelled", "holiday", "old", "training", "training-moved", "far", "quiz",
                    "quiz-special"});
         s.insert("fixture-a SUMMARY=Team A vs Team C CLASS=- TRANSP=OPAQUE +details");
         return s;
       }(),
       "…chosen events: 10 kept, 0 left out"},
      {"alarms_15m",
       {"-include", "summary=Team B", "-alarms", "15m"},
       {"fixture-b SUMMARY=Team B vs Team D CLASS=- TRANSP=- alarm -PT15M Team B vs Team D"},
       "…chosen events: 1 kept, 9 left out"},
      {"prefix",
       {"-include", "summary=Team B", "-prefix", "[Club] "},
       {"fixture-b SUMMARY=[Club] Team B vs Team D CLASS=- TRANSP=-"},
       "…chosen events: 1 kept, 9 left out"},
      {"transp",
       {"-include", "summary=Team B|holiday", "-transp", "opaque"},
       {"fixture-b SUMMARY=Team B vs Team D CLASS=- TRANSP=OPAQUE",
        "holiday SUMMARY=Club holiday CLASS=- TRANSP=OPAQUE +details"},
       "…chosen events: 2 kept, 8 left out"},
      {"together",
       {"-include", "summary=(?i)team a", "-exclude", "any=Cancelled", "-past", "30d", "-future", "365d", "-busy-only",
        "-alarms", "15m", "-prefix", "Club: ", "-transp", "transparent"},
       {"fixture-a SUMMARY=Club: Busy CLASS=PRIVATE TRANSP=TRANSPARENT alarm -PT15M Club: Busy",
        "training SUMMARY=Club: Busy CLASS=PRIVATE TRANSP=TRANSPARENT alarm -PT15M Club: Busy",
        "training @moved SUMMARY=Club: Busy CLASS=PRIVATE TRANSP=TRANSPARENT alarm -PT15M Club: Busy",
        QuizSpecial() + " SUMMARY=Club: Busy CLASS=PRIVATE TRANSP=TRANSPARENT alarm -PT15M Club: Busy"},
       "…chosen events: 4 kept, 6 left out"},
  };
}

struct Param {
  std::string server;
  Case c;
};
void PrintTo(const Param& p, std::ostream* os) { *os << p.server << " " << p.c.name; }

std::vector<Param> Params() {
  std::vector<Param> out;
  for (const char* server : {"radicale", "sabredav"}) {
    for (Case& c : Cases()) out.push_back({server, c});
  }
  return out;
}

// One calendar of a shared server, emptied, and runs of the binary into it.
class Calendar {
 public:
  // false with *skip or *error set when the server cannot be had.
  bool Open(const std::string& name, std::string* skip, std::string* error) {
    Servers::Entry& e = Servers::Get(name);
    *skip = e.skip;
    *error = e.error;
    if (!e.server) return false;
    server_ = e.server.get();
    cal_ = server_->CalendarPath("Work");
    server_->Reader().Clear(cal_);
    return true;
  }
  FerrowResult Run(const std::string& feed, const std::vector<std::string>& options,
                   std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::vector<std::string> args = {"-ics",           feed,   "-caldav", server_->url(), "-netrc",
                                     server_->netrc(), "-cal", "Work"};
    args.insert(args.end(), options.begin(), options.end());
    FerrowRun run;
    run.timeout = timeout;
    return RunFerrow(args, run);
  }
  std::map<std::string, std::string> Members() const { return server_->Members(cal_); }
  std::set<std::string> Stored() const { return shaping::Stored(*server_, cal_); }
  const DavServer& server() const { return *server_; }
  const std::string& path() const { return cal_; }

 private:
  DavServer* server_ = nullptr;
  std::string cal_;
};

std::string Line(const FerrowResult& r, const std::string& start) {
  for (const std::string& m : Progress(r)) {
    if (m.starts_with(start)) return m;
  }
  return "";
}

class ShapeTable : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    std::string skip, error;
    if (!calendar_.Open(GetParam().server, &skip, &error)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      FAIL() << error;
    }
  }
  Calendar calendar_;
  TempFiles files_;
};

TEST_P(ShapeTable, StoresWhatTheOptionsChooseAndThenWritesNothing) {
  const Case& c = GetParam().c;
  const std::string feed = files_.Write("club.ics", ClubFeed());
  FerrowResult first = calendar_.Run(feed, c.options);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(Line(first, "…chosen events: "), c.counts);
  EXPECT_EQ(calendar_.Stored(), c.stored);
  const auto before = calendar_.Members();

  // Compared in full, past the run record.
  std::vector<std::string> full = c.options;
  full.push_back("-full");
  FerrowResult second = calendar_.Run(feed, full);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(Line(second, "…chosen events: "), c.counts);
  EXPECT_THAT(Line(second, "…triaged events: "), ::testing::StartsWith("…triaged events: 0 to add, 0 to remove, "));
  EXPECT_EQ(calendar_.Members(), before) << "the second run changed the calendar";
}

INSTANTIATE_TEST_SUITE_P(Servers, ShapeTable, ::testing::ValuesIn(Params()),
                         [](const auto& info) { return info.param.server + "_" + info.param.c.name; });

class ShapeChange : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string skip, error;
    if (!calendar_.Open(GetParam(), &skip, &error)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      FAIL() << error;
    }
  }
  Calendar calendar_;
  TempFiles files_;
};

// How many objects went and came between two listings.
std::string Churn(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  size_t went = 0, came = 0;
  for (const auto& [path, etag] : before) went += !after.contains(path) || after.at(path) != etag;
  for (const auto& [path, etag] : after) came += !before.contains(path) || before.at(path) != etag;
  return std::to_string(went) + " gone, " + std::to_string(came) + " written";
}

TEST_P(ShapeChange, AChangedOptionRewritesOnlyWhatItChanges) {
  const std::string feed = files_.Write("club.ics", ClubFeed());
  FerrowResult r = calendar_.Run(feed, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(calendar_.Stored(), Plain(kAll));
  auto before = calendar_.Members();

  // Left out under -remove=error: it stays, and so does everything else.
  r = calendar_.Run(feed, {"-exclude", "status=CANCELLED"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Line(r, "…chosen events: "), "…chosen events: 9 kept, 1 left out");
  EXPECT_EQ(Churn(before, calendar_.Members()), "0 gone, 0 written");

  // Under -remove=unknown it counts as not in the feed: removed.
  r = calendar_.Run(feed, {"-exclude", "status=CANCELLED", "-remove", "unknown"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Churn(before, calendar_.Members()), "1 gone, 0 written");
  before = calendar_.Members();

  // Dropping alarms rewrites the one event that had any.
  r = calendar_.Run(feed, {"-exclude", "status=CANCELLED", "-remove", "unknown", "-alarms", "drop", "-dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Progress(r), ::testing::Contains("…would change: \"fixture-a\" \"Team A vs Team C\" " + At(10, 15)));
  EXPECT_THAT(Progress(r),
              ::testing::Contains("…would leave out: \"cancelled\" \"Team A vs Team E (Cancelled)\" " + At(5, 15)));
  EXPECT_EQ(Churn(before, calendar_.Members()), "0 gone, 0 written");
  r = calendar_.Run(feed, {"-exclude", "status=CANCELLED", "-remove", "unknown", "-alarms", "drop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Churn(before, calendar_.Members()), "1 gone, 1 written");
  EXPECT_EQ(Line(r, "…triaged events: "), "…triaged events: 1 to add, 0 to remove, 7 unchanged");
}

INSTANTIATE_TEST_SUITE_P(Servers, ShapeChange, ::testing::Values("radicale", "sabredav"),
                         [](const auto& info) { return info.param; });

// The corpus as a busy-only copy of a window of time, into Radicale.
std::vector<std::string> CorpusFeeds() {
  std::vector<std::string> out;
  const char* folder = std::getenv("FERROW_SHAPE_CORPUS");
  if (folder == nullptr || *folder == '\0') return out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".ics") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ShapeCorpus : public ::testing::TestWithParam<std::string> {};

// A time as SeenEvents gives it, made comparable as text:
// "YYYY-MM-DDTHH:MM:SSZ"; "" for a time in a zone the system does not know.
std::string Comparable(const std::string& t) {
  if (t.rfind("date ", 0) == 0) return t.substr(5) + "T00:00:00Z";
  if (t.size() == 20 && t.back() == 'Z') return t;
  return "";
}

// Why a stored event lies outside the window [from, to], "" when it does
// not. A series is judged by what needs no recurrence engine: it cannot
// start after the window, nor end (UNTIL) before it.
std::string OutsideWindow(const std::string& key, const SeenEvent& e, const std::string& from, const std::string& to) {
  const std::string start = Comparable(e.start), end = Comparable(e.end);
  if (start.empty() || end.empty()) return "";
  if (start > to) return key + " starts after the window: " + e.start;
  if (e.recurrence.empty()) {
    if (end < from || (end == start && start < from)) return key + " ends before the window: " + e.end;
    return "";
  }
  const size_t at = e.recurrence.find("UNTIL=");
  if (at == std::string::npos) return "";
  const std::string until = Comparable(e.recurrence.substr(at + 6, e.recurrence.find_first_of("; ", at) - at - 6));
  if (!until.empty() && until < from) return key + " recurs only before the window: " + e.recurrence;
  return "";
}

TEST_P(ShapeCorpus, BusyOnlyWindowConverges) {
  std::string skip, error;
  Calendar calendar;
  if (!calendar.Open("radicale", &skip, &error)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    FAIL() << error;
  }
  const std::vector<std::string> options = {"-past", "30d", "-future", "365d", "-busy-only", "-alarms", "15m"};
  // The window as the runs see it, widened to whole days.
  const std::string from = Comparable(Seen(-31)), to = Comparable(Seen(366));
  FerrowResult first = calendar.Run(GetParam(), options);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  if (!Line(first, "…encountered calendar errors").empty()) GTEST_SKIP() << "the reader refuses the feed";
  // An event that cannot be written is stood in for by an error event, which
  // every run writes anew in place of the last run's; nothing else changes.
  auto without_error_events = [](std::map<std::string, std::string> members) {
    std::erase_if(members, [](const auto& m) { return m.first.ends_with("-error.ics"); });
    return members;
  };
  const auto before = without_error_events(calendar.Members());
  FerrowResult second = calendar.Run(GetParam(), options);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(without_error_events(calendar.Members()), before) << "the second run changed the calendar\n"
                                                              << second.out << second.err;
  for (const auto& [path, text] : calendar.server().Reader().Query(calendar.path())) {
    // An object (one UID) lies outside when each of its events does.
    std::string outside;
    bool inside = false;
    for (const auto& [key, event] : SeenEvents(text)) {
      if (key.rfind(kErrorEventUidPrefix, 0) == 0) continue;
      EXPECT_EQ(event.title, "Busy") << key;
      const std::string why = OutsideWindow(key, event, from, to);
      inside = inside || why.empty();
      if (outside.empty()) outside = why;
    }
    EXPECT_TRUE(inside || outside.empty()) << path << ": " << outside;
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ShapeCorpus);
INSTANTIATE_TEST_SUITE_P(Corpus, ShapeCorpus, ::testing::ValuesIn(CorpusFeeds()), [](const auto& info) {
  std::string name;
  for (char c : std::filesystem::path(info.param).stem().string())
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
}  // namespace ferrow::testing::shaping
