// Scenarios of a mirror run against real CalDAV servers, one table run with
// the server's name as the parameter: the first run of the sample feed, an
// unchanged re-run, one changed event, one event moved by an hour with its
// LAST-MODIFIED kept, one event gone under -remove=unknown,
// a recurring event with overrides, an unreadable feed and the recovery; the
// times of a zone whose name holds commas and of a calendar's X-WR-TIMEZONE,
// an event without start, instances without their master; events without
// an end, two episodes of a show under one UID; a meeting the calendar's
// owner organises, of which no invitation may reach its attendee; a person's
// own events beside a mirror, two named mirrors of two feeds with a UID in
// both in one calendar, and a calendar written by an earlier version (by the
// binary FERROW_EARLIER_BINARY names; skipped without it) run unnamed and
// then named; the run record: an unchanged
// run twice (its requests counted through a proxy), a feed change, an event
// edited by another calendar program, changed options, a failed run and the
// full run after it, -full.
// After every run the calendar is read back as calendar programs read it (a
// calendar-query) and compared with the feed as a person sees it
// (seen_events.h).
//
// The servers are those named in FERROW_INTEROP_SERVERS (all six when
// it is unset, SabreDAV also as sabredav_digest, asking for Digest logins),
// each started on first use and shared by all its cases in the process. A
// server that cannot be had on this machine skips its cases.
// "SERVER_oauth" is that server behind a proxy that takes bearer tokens only,
// every run logging in with -oauth at the in-process authorization server
// (which rotates the refresh token on every refresh); "SERVER_google" is the
// same as Google's stand-in (bearer_front.h). Their runs must show none of
// the secrets the authorization server handed out.
//
// With FERROW_INTEROP_CORPUS set to a folder, every *.ics file in it is one
// more case per server (Corpus/CorpusFeed.MirroredThrice/SERVER_FILE): the
// feed is mirrored three times (the second with -full), every run must
// succeed, the second and the third must change nothing, error events included (an error event stays
// while its fault does), and the calendar
// must show what the feed shows, an event that cannot be written by its
// error event (each printed, "error event in place of UID (TITLE)"). A feed
// refused as a whole must be refused for damage to its structure; a feed of
// more than FERROW_INTEROP_MOST_EVENTS events is skipped.
//
// FERROW_INTEROP_ARGS holds options added to every run (words separated by
// spaces, "-jobs 8" say), so that the whole table runs under them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "build_config.h"
#include "ferrow_process.h"
#include "run_output.h"
#include "test_feed.h"
#include "tests/e2e/support/bearer_front.h"
#include "tests/e2e/support/dav_server.h"
#include "tests/e2e/support/fake_caldav.h"
#include "tests/e2e/support/feed_server.h"
#include "tests/e2e/support/forward.h"
#include "tests/e2e/support/seen_events.h"

namespace ferrow::testing {
namespace {

// The servers of the table: FERROW_INTEROP_SERVERS (names separated by
// commas) when set, else all six (SabreDAV twice).
const std::vector<std::string> kServers = [] {
  std::vector<std::string> out;
  const char* list = std::getenv("FERROW_INTEROP_SERVERS");
  std::string names = list && *list ? list : "radicale,xandikos,sabredav,sabredav_digest,davical,cyrus,sogo";
  for (size_t at = 0; at <= names.size();) {
    size_t comma = std::min(names.find(',', at), names.size());
    if (comma > at) out.push_back(names.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}();

using Members = std::map<std::string, std::string>;  // path -> entity tag

// The servers started in this process, by name, stopped at its end.
class SharedServers : public ::testing::Environment {
 public:
  struct Entry {
    std::unique_ptr<DavServer> server;
    std::string skip, error;
    std::unique_ptr<BearerFront> front;  // for SERVER_oauth and SERVER_google
  };
  static Entry& Get(const std::string& name) {
    Entry& e = entries_[name];
    if (e.server || !e.skip.empty() || !e.error.empty()) return e;
    std::string base = name, front;
    for (const std::string suffix : {"_oauth", "_google"}) {
      if (name.ends_with(suffix)) {
        base = name.substr(0, name.size() - suffix.size());
        front = suffix.substr(1);
      }
    }
    e.server = DavServer::Start(base, &e.skip, &e.error);
    if (!e.server && e.skip.empty() && e.error.empty()) e.error = name + " did not start";
    if (e.server && !front.empty()) {
      e.front = std::make_unique<BearerFront>(e.server->port(), e.server->user(), e.server->password(),
                                              front == "google");
      // As Google does over its quota: now and then a write or deletion is
      // answered 429 (Retry-After 1) or 403 rateLimitExceeded, once each,
      // which the run waits out and sends again.
      if (front == "google") e.front->rate_limit_every = 5;
      if (!e.front->Start(&e.error)) e.server.reset();
    }
    return e;
  }
  void TearDown() override { entries_.clear(); }

 private:
  static inline std::map<std::string, Entry> entries_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SharedServers);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text of a feed less the VEVENT whose UID line is that one.
std::string WithoutEvent(const std::string& feed, const std::string& uid_line) {
  size_t uid = feed.find(uid_line);
  if (uid == std::string::npos) return feed;
  size_t begin = feed.rfind("BEGIN:VEVENT", uid);
  size_t end = feed.find("END:VEVENT", uid);
  end = feed.find('\n', end) + 1;
  return feed.substr(0, begin) + feed.substr(end);
}

// The first line of standard error without the log's date and time.
std::string Reason(const FerrowResult& r) {
  std::string line = r.err.substr(0, r.err.find('\n'));
  int y, mo, d, h, mi, s, n = 0;
  if (std::sscanf(line.c_str(), "%4d/%2d/%2d %2d:%2d:%2d %n", &y, &mo, &d, &h, &mi, &s, &n) == 6 && n > 0) {
    line = line.substr(n);
  }
  if (line.rfind("ferrow: ", 0) == 0) line = line.substr(8);
  if (r.timed_out) return "timed out";
  return "exit " + std::to_string(r.status) + (line.empty() ? "" : ": " + line);
}

// How many objects went and came between two listings, "" when that is as
// expected.
std::string Churn(const Members& before, const Members& after, size_t gone, size_t came) {
  size_t went = 0, arrived = 0;
  for (const auto& member : before) went += !after.contains(member.first) || after.at(member.first) != member.second;
  for (const auto& member : after) arrived += !before.contains(member.first) || before.at(member.first) != member.second;
  if (went == gone && arrived == came) return "";
  return std::to_string(went) + " objects replaced or removed and " + std::to_string(arrived) +
         " written, not " + std::to_string(gone) + " and " + std::to_string(came);
}

class Mirror {
 public:
  explicit Mirror(const std::string& server_name) : name_(server_name) {}

  // Empties the calendar "Work" of the shared server. Returns false, with
  // *skip set when the server cannot be had here, or *error when it did not
  // start or the calendar cannot be emptied.
  bool Begin(std::string* skip, std::string* error) {
    SharedServers::Entry& e = SharedServers::Get(name_);
    *skip = e.skip;
    *error = e.error.empty() ? "" : "server did not start: " + e.error;
    if (!e.server) return false;
    server_ = e.server.get();
    front_ = e.front.get();
    if (front_ != nullptr) token_file_ = front_->WriteTokenFile(files_);
    cal_ = server_->CalendarPath("Work");
    server_->Reader().Clear(cal_);
    if (!server_->Members(cal_).empty()) *error = "cannot empty " + cal_;
    return error->empty();
  }

  // Every later run goes through a proxy that counts its requests
  // (Counted); false when it cannot listen.
  bool CountRequests() {
    const std::string upstream = front_ != nullptr ? front_->url() : server_->url();
    const size_t colon = upstream.find(':', upstream.find("//"));
    const size_t slash = upstream.find('/', colon);
    const int port = std::atoi(upstream.substr(colon + 1, slash - colon - 1).c_str());
    counter_ = std::make_unique<FakeCaldav>(std::vector<std::string>{});
    if (!counter_->ok()) return false;
    counter_->SetScript([port](const FakeRequest& r) { return std::optional<FakeReply>(Forward(port, r)); });
    counted_url_ = upstream.substr(0, colon + 1) + std::to_string(counter_->port()) + upstream.substr(slash);
    counted_netrc_ = files_.Write("counted.netrc", "machine 127.0.0.1:" + std::to_string(counter_->port()) +
                                                       " login " + server_->user() + " password " +
                                                       server_->password() + "\n");
    std::filesystem::permissions(counted_netrc_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return true;
  }

  // The requests counted since the last call, by method; "calendar-query"
  // counts the REPORTs that list the calendar's events.
  std::map<std::string, int> Counted() {
    std::map<std::string, int> counts;
    for (const FakeRequest& r : counter_->Requests()) {
      ++counts[r.method];
      if (r.method == "REPORT" && r.body.find("calendar-query") != std::string::npos) ++counts["calendar-query"];
    }
    counter_->ResetCounts();
    return counts;
  }

  // One run into "Work"; "" when it ended well, else why not.
  std::string Run(const std::string& label, const std::string& feed, std::vector<std::string> extra = {},
                  std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::vector<std::string> args = {"-ics", feed, "-caldav", server_->url(), "-netrc", server_->netrc(),
                                     "-cal", "Work"};
    if (front_ != nullptr) args = {"-ics", feed, "-caldav", front_->url(), "-oauth", token_file_, "-cal", "Work"};
    if (counter_ != nullptr) {
      args[3] = counted_url_;
      if (front_ == nullptr) args[5] = counted_netrc_;
    }
    args.insert(args.end(), extra.begin(), extra.end());
    if (const char* more = std::getenv("FERROW_INTEROP_ARGS")) {
      std::istringstream words(more);
      for (std::string word; words >> word;) args.push_back(word);
    }
    FerrowRun run;
    run.timeout = timeout;
    run.binary = binary_;
    last_ = RunFerrow(args, run);
    if (front_ != nullptr) {
      for (const std::string& secret : front_->oauth().Secrets()) {
        if (last_.out.find(secret) != std::string::npos || last_.err.find(secret) != std::string::npos) {
          return label + ": a secret of the login was shown";
        }
      }
      if (!front_->Refused().empty()) return label + ": the proxy refused " + front_->Refused().front();
    }
    return last_.status == 0 && !last_.timed_out ? "" : label + ": " + Reason(last_);
  }

  Members Listing() const { return server_->Members(cal_); }

  // "" when the calendar shows what the feed shows, else the first
  // difference. An event of the feed shown by an error event in its place
  // is no difference when errors is given: it is added there ("KEY (TITLE)").
  std::string Shows(const std::string& feed, std::vector<std::string>* errors = nullptr) const {
    Seen stored;
    for (const auto& [path, text] : server_->Reader().Query(cal_)) {
      for (auto& [key, event] : SeenEvents(text)) stored.try_emplace(key, event);
    }
    Seen want = SeenEvents(feed);
    std::vector<std::string> stand_ins = MatchStandIns(want, stored, kDerivedUidPrefix, kErrorEventUidPrefix);
    if (errors != nullptr) {
      errors->insert(errors->end(), stand_ins.begin(), stand_ins.end());
    } else if (!stand_ins.empty()) {
      return "error event in place of " + stand_ins.front();
    }
    return DescribeDifference(want, stored);
  }

  // The error events in the calendar.
  size_t ErrorEvents() const {
    size_t n = 0;
    for (const auto& [path, text] : server_->Reader().Query(cal_)) {
      for (const auto& [key, event] : SeenEvents(text)) n += key.rfind(kErrorEventUidPrefix, 0) == 0;
    }
    return n;
  }

  const FerrowResult& last() const { return last_; }
  std::string binary_;  // another ferrow binary to run (an earlier version), "" for the one built
  std::string name_;
  std::unique_ptr<FakeCaldav> counter_;  // when CountRequests
  std::string counted_url_, counted_netrc_;
  DavServer* server_ = nullptr;
  BearerFront* front_ = nullptr;
  TempFiles files_;
  std::string token_file_;
  std::string cal_;
  FerrowResult last_;
};

// A failure whose message is the reason alone (scripts/interop shows it).
#define EXPECT_OK(why)                    \
  do {                                    \
    std::string why_ = (why);             \
    if (!why_.empty()) ADD_FAILURE() << why_; \
  } while (0)
#define ASSERT_OK(why)                    \
  do {                                    \
    std::string why_ = (why);             \
    if (!why_.empty()) FAIL() << why_;    \
  } while (0)

class Scenario : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string skip, error;
    if (!mirror_.Begin(&skip, &error)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      FAIL() << error;
    }
    sample_ = ReadFile(FERROW_SOURCE_DIR "/examples/sample.ics");
  }
  Mirror mirror_{GetParam()};
  TempFiles files_;
  std::string sample_;
};

TEST_P(Scenario, FirstRunOfTheSample) {
  ASSERT_OK(mirror_.Run("first run", files_.Write("sample.ics", sample_)));
  EXPECT_OK(mirror_.Shows(sample_));
}

TEST_P(Scenario, UnchangedRerunWritesNothing) {
  std::string feed = files_.Write("sample.ics", sample_);
  ASSERT_OK(mirror_.Run("first run", feed));
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("second run", feed));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
  EXPECT_OK(mirror_.Shows(sample_));
}

TEST_P(Scenario, OneEventChanged) {
  ASSERT_OK(mirror_.Run("first run", files_.Write("sample.ics", sample_)));
  Members before = mirror_.Listing();
  std::string changed = Replace(sample_, "SUMMARY:Tokyo sync", "SUMMARY:Tokyo sync\\, moved to Friday");
  ASSERT_NE(changed, sample_);
  ASSERT_OK(mirror_.Run("changed run", files_.Write("changed.ics", changed)));
  EXPECT_OK(Churn(before, mirror_.Listing(), 1, 1));
  EXPECT_OK(mirror_.Shows(changed));
}

TEST_P(Scenario, OneEventMovedByAnHourWithItsLastModifiedKept) {
  ASSERT_OK(mirror_.Run("first run", files_.Write("sample.ics", sample_)));
  Members before = mirror_.Listing();
  std::string moved = Replace(Replace(sample_, "DTSTART;TZID=Europe/Berlin:20250106T093000",
                                      "DTSTART;TZID=Europe/Berlin:20250106T103000"),
                              "DTEND;TZID=Europe/Berlin:20250106T094500", "DTEND;TZID=Europe/Berlin:20250106T104500");
  ASSERT_NE(moved, sample_);
  ASSERT_OK(mirror_.Run("moved run", files_.Write("moved.ics", moved)));
  EXPECT_OK(Churn(before, mirror_.Listing(), 1, 1));
  EXPECT_OK(mirror_.Shows(moved));
}

TEST_P(Scenario, OneEventRemovedUnderRemoveUnknown) {
  ASSERT_OK(mirror_.Run("first run", files_.Write("sample.ics", sample_)));
  Members before = mirror_.Listing();
  std::string fewer = WithoutEvent(sample_, "UID:dentist@example.org");
  ASSERT_NE(fewer, sample_);
  ASSERT_OK(mirror_.Run("run without one event", files_.Write("fewer.ics", fewer), {"-remove", "unknown"}));
  EXPECT_OK(Churn(before, mirror_.Listing(), 1, 0));
  EXPECT_OK(mirror_.Shows(fewer));
}

TEST_P(Scenario, RecurringEventWithOverrides) {
  // A weekly meeting with one week left out, one week moved and one week
  // under another title, each override its own VEVENT of the master's UID.
  const std::string feed =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Interop//Overrides//EN\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
      "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
      "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:weekly-sync@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART;TZID=Europe/Berlin:20250303T100000\r\nDTEND;TZID=Europe/Berlin:20250303T103000\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=8\r\nEXDATE;TZID=Europe/Berlin:20250317T100000\r\n"
      "SUMMARY:Weekly sync\r\nLOCATION:Room 4\\, second floor\r\nDESCRIPTION:Agenda:\\nnews\\; blockers\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:weekly-sync@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "RECURRENCE-ID;TZID=Europe/Berlin:20250324T100000\r\n"
      "DTSTART;TZID=Europe/Berlin:20250325T140000\r\nDTEND;TZID=Europe/Berlin:20250325T143000\r\n"
      "SUMMARY:Weekly sync (moved to Tuesday)\r\nLOCATION:Room 4\\, second floor\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:weekly-sync@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "RECURRENCE-ID:20250407T080000Z\r\n"
      "DTSTART;TZID=Europe/Berlin:20250407T100000\r\nDTEND;TZID=Europe/Berlin:20250407T110000\r\n"
      "SUMMARY:Weekly sync and quarterly review\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:single@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART:20250305T120000Z\r\nDURATION:PT1H\r\nSUMMARY:Lunch\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  std::string path = files_.Write("overrides.ics", feed);
  ASSERT_OK(mirror_.Run("first run", path));
  EXPECT_OK(mirror_.Shows(feed));
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("second run", path));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
}

TEST_P(Scenario, UnreadableFeedAndRecovery) {
  FeedServer feeds;
  ASSERT_TRUE(feeds.Start());
  feeds.Publish("/team.ics", sample_);
  ASSERT_OK(mirror_.Run("first run", feeds.Url("/team.ics")));
  Members before = mirror_.Listing();

  // The feed answers 404: every event stays and one error event is added.
  ASSERT_OK(mirror_.Run("run of an unreadable feed", feeds.Url("/gone.ics"), {"-remove", "all"}));
  Members during = mirror_.Listing();
  EXPECT_OK(Churn(before, during, 0, 1));
  int error_events = 0;
  for (const auto& [path, text] : mirror_.server_->Reader().Query(mirror_.cal_)) {
    for (const auto& [key, event] : SeenEvents(text)) error_events += event.title == "Ferrow: Source calendar errors";
  }
  EXPECT_OK(error_events == 1 ? "" : std::to_string(error_events) + " error events, not 1");

  // The feed is back: the error event goes, the events stay.
  ASSERT_OK(mirror_.Run("run of the mended feed", feeds.Url("/team.ics")));
  EXPECT_OK(Churn(during, mirror_.Listing(), 1, 0));
  EXPECT_OK(mirror_.Shows(sample_));
}

// The calendar's opening lines, for the feeds of the scenarios below.
const std::string kFeedHead = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Interop//Times//EN\r\n";

TEST_P(Scenario, ZoneWhoseNameHoldsAnEscapedComma) {
  // Exchange names its zones so: the TZID property escapes the commas, the
  // parameters quote them. Without the definition the events would float.
  const std::string feed = kFeedHead +
      "METHOD:PUBLISH\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:(UTC+07:00) Bangkok\\, Hanoi\\, Jakarta\r\n"
      "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0700\r\nTZOFFSETTO:+0700\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0700\r\nTZOFFSETTO:+0700\r\nEND:DAYLIGHT\r\n"
      "END:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:bangkok@interop.test\r\nDTSTAMP:20190507T034351Z\r\nSUMMARY:Test event\r\n"
      "DTSTART;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20190430T090000\r\n"
      "DTEND;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20190430T120000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:bangkok-weekly@interop.test\r\nDTSTAMP:20190507T034351Z\r\nSUMMARY:Weekly\r\n"
      "DTSTART;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20190501T233000\r\n"
      "DTEND;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20190502T003000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  ASSERT_EQ(SeenEvents(feed).at("bangkok@interop.test").start, "2019-04-30T02:00:00Z") << "the reader reads the zone";
  std::string path = files_.Write("bangkok.ics", feed);
  ASSERT_OK(mirror_.Run("first run", path));
  EXPECT_OK(mirror_.Shows(feed));
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("second run", path));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
}

TEST_P(Scenario, FloatingTimesInTheCalendarsZone) {
  // A calendar marked X-WR-TIMEZONE: its floating times are New York's; its
  // days, UTC times and zoned times stay as they are.
  const std::string feed = kFeedHead +
      "X-WR-TIMEZONE:US/Eastern\r\n"
      "BEGIN:VEVENT\r\nUID:episode@interop.test\r\nDTSTAMP:20110430T192946Z\r\nSUMMARY:Episode 24\r\n"
      "DTSTART;VALUE=DATE-TIME:20110519T200000\r\nDTEND;VALUE=DATE-TIME:20110519T203000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:series@interop.test\r\nDTSTAMP:20110430T192946Z\r\nSUMMARY:Series\r\n"
      "DTSTART:20250306T090000\r\nDTEND:20250306T100000\r\nRRULE:FREQ=WEEKLY;UNTIL=20250403T090000\r\n"
      "EXDATE:20250320T090000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:series@interop.test\r\nDTSTAMP:20110430T192946Z\r\nSUMMARY:Series, moved\r\n"
      "RECURRENCE-ID:20250313T090000\r\nDTSTART:20250313T110000\r\nDTEND:20250313T120000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:day@interop.test\r\nDTSTAMP:20110430T192946Z\r\nSUMMARY:A day\r\n"
      "DTSTART;VALUE=DATE:20250307\r\nDTEND;VALUE=DATE:20250308\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:utc@interop.test\r\nDTSTAMP:20110430T192946Z\r\nSUMMARY:In UTC\r\n"
      "DTSTART:20250307T120000Z\r\nDTEND:20250307T130000Z\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  ASSERT_EQ(SeenEvents(feed).at("episode@interop.test").start, "2011-05-20T00:00:00Z") << "the reader reads the zone";
  std::string path = files_.Write("floating.ics", feed);
  ASSERT_OK(mirror_.Run("first run", path));
  EXPECT_OK(mirror_.Shows(feed));
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("second run", path));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
}

TEST_P(Scenario, EventWithoutStartIsShownByItsErrorEventAlone) {
  // No server is sent the event without DTSTART: each would do something
  // else with it. Its error event says why.
  const std::string feed = kFeedHead +
      "BEGIN:VEVENT\r\nUID:no-start@interop.test\r\nDTSTAMP:20250101T090000Z\r\nSUMMARY:Conference\r\n"
      "DTEND:20250305T120000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:lunch@interop.test\r\nDTSTAMP:20250101T090000Z\r\nSUMMARY:Lunch\r\n"
      "DTSTART:20250305T120000Z\r\nDTEND:20250305T130000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  std::string path = files_.Write("no-start.ics", feed);
  for (const char* label : {"first run", "second run"}) {
    // The second compared in full, past the run record, so that it meets
    // the refusal again.
    ASSERT_OK(mirror_.Run(label, path, label == std::string("first run") ? std::vector<std::string>{}
                                                                           : std::vector<std::string>{"-full"}));
    std::vector<std::string> stand_ins;
    EXPECT_OK(mirror_.Shows(feed, &stand_ins));
    EXPECT_THAT(stand_ins, ::testing::ElementsAre("no-start@interop.test (\"Conference\")")) << label;
    EXPECT_THAT(Standard(mirror_.last()),
                ::testing::Contains(::testing::AllOf(::testing::StartsWith("refused event \"no-start@interop.test\""),
                                                     ::testing::EndsWith(": ical: VEVENT has no DTSTART"))))
        << label;
    bool commented = false;
    for (const auto& [object, text] : mirror_.server_->Reader().Query(mirror_.cal_)) {
      commented = commented || text.find("ical: VEVENT has no DTSTART") != std::string::npos;
    }
    EXPECT_TRUE(commented) << label << ": the error event's COMMENT gives the reason";
  }
}

TEST_P(Scenario, InstancesWithoutTheirMaster) {
  // Only changed instances of a series, as Google exports them: kept whole
  // where the server takes them, else each an event of its own.
  const std::string feed = kFeedHead +
      "BEGIN:VEVENT\r\nUID:birthday@interop.test\r\nDTSTAMP:20121207T183041Z\r\nSUMMARY:Birthday\r\n"
      "RECURRENCE-ID;VALUE=DATE:20121210\r\nDTSTART;VALUE=DATE:20121210\r\nDTEND;VALUE=DATE:20121211\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:birthday@interop.test\r\nDTSTAMP:20121207T183041Z\r\nSUMMARY:Birthday, a day late\r\n"
      "RECURRENCE-ID;VALUE=DATE:20131210\r\nDTSTART;VALUE=DATE:20131211\r\nDTEND;VALUE=DATE:20131212\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:standup@interop.test\r\nDTSTAMP:20240906T075303Z\r\nSUMMARY:Standup, moved\r\n"
      "RECURRENCE-ID:20240108T090000Z\r\nDTSTART:20240108T100000Z\r\nDTEND:20240108T101500Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:lunch@interop.test\r\nDTSTAMP:20240906T075303Z\r\nSUMMARY:Lunch\r\n"
      "DTSTART:20240108T120000Z\r\nDTEND:20240108T130000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  std::string path = files_.Write("instances.ics", feed);
  ASSERT_OK(mirror_.Run("first run", path));
  EXPECT_OK(mirror_.Shows(feed));
  if (GetParam() == "radicale") {  // 400 "Main component missing"
    EXPECT_THAT(Standard(mirror_.last()),
                ::testing::IsSupersetOf({"instances of \"birthday@interop.test\" without their master: written as 2 "
                                         "events of their own",
                                         "instances of \"standup@interop.test\" without their master: written as 1 "
                                         "event of their own"}));
  }
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("second run", path, {"-full"}));  // compared in full, past the run record
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
  EXPECT_OK(mirror_.Shows(feed));
  EXPECT_THAT(Progress(mirror_.last()), ::testing::Contains(::testing::StartsWith("…triaged events: 0 to add, 0 to remove")));
}

TEST_P(Scenario, EventsWithoutAnEnd) {
  // Timed starts in UTC, floating and in a zone, and a day, none with an
  // end, and a timed event that ends where it starts: every server stores
  // each, none as an error event.
  const std::string feed =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Interop//No end//EN\r\n"
      "BEGIN:VEVENT\r\nUID:utc@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART:20250310T090000Z\r\nSUMMARY:Deadline\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:floating@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART:20250311T090000\r\nSUMMARY:Reminder\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:zoned@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART;TZID=Europe/Berlin:20250312T090000\r\nSUMMARY:Doors open\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:day@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART;VALUE=DATE:20250313\r\nSUMMARY:Holiday\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:on-start@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART;TZID=Europe/Lisbon:20250314T180000\r\nDTEND;TZID=Europe/Lisbon:20250314T180000\r\n"
      "SUMMARY:Ends where it starts\r\nRRULE:FREQ=YEARLY\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  std::string path = files_.Write("no-end.ics", feed);
  ASSERT_OK(mirror_.Run("first run", path));
  EXPECT_OK(mirror_.Shows(feed));
  EXPECT_OK(mirror_.ErrorEvents() == 0 ? "" : std::to_string(mirror_.ErrorEvents()) + " error events");
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("second run", path));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
}

TEST_P(Scenario, TwoEpisodesUnderOneUid) {
  // Episodes of a show under one UID, the first twice: the first episode
  // and its second part (the same start, another title) and the next
  // episode are stored, each further one under the UID and its start, the
  // copy once.
  const std::string episode1 =
      "BEGIN:VEVENT\r\nUID:show@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART:20250310T200000Z\r\nDTEND:20250310T210000Z\r\nSUMMARY:The show: episode 1\r\nEND:VEVENT\r\n";
  const std::string part2 = Replace(episode1, "episode 1", "episode 1, part 2 of 2");
  const std::string episode2 =
      "BEGIN:VEVENT\r\nUID:show@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
      "DTSTART:20250317T200000Z\r\nDTEND:20250317T210000Z\r\nSUMMARY:The show: episode 2\r\nEND:VEVENT\r\n";
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Interop//Episodes//EN\r\n";
  const std::string feed = head + episode1 + part2 + episode2 + episode1 + "END:VCALENDAR\r\n";
  std::string path = files_.Write("episodes.ics", feed);
  ASSERT_OK(mirror_.Run("first run", path));
  EXPECT_THAT(Standard(mirror_.last()),
              ::testing::IsSupersetOf({"duplicate event \"show@interop.test\" with another start or title: "
                                       "written as \"show@interop.test-20250310T200000Z\"",
                                       "duplicate event \"show@interop.test\" with another start or title: "
                                       "written as \"show@interop.test-20250317T200000Z\""}));
  // As a calendar program shows the feed's episodes, each on its own.
  const std::string second =
      Replace(part2, "UID:show@interop.test", "UID:show@interop.test-20250310T200000Z");
  const std::string third = Replace(episode2, "UID:show@interop.test", "UID:show@interop.test-20250317T200000Z");
  EXPECT_OK(mirror_.Shows(head + episode1 + second + third + "END:VCALENDAR\r\n"));
  EXPECT_OK(mirror_.Listing().size() == 3 ? "" : std::to_string(mirror_.Listing().size()) + " objects, not 3");
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("second run", path));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
}

// A timed event of its own UID and title for the feeds below.
std::string TimedEvent(const std::string& uid, const std::string& title, const std::string& day) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250101T090000Z\r\nDTSTART:" + day +
         "T180000Z\r\nDTEND:" + day + "T200000Z\r\nSUMMARY:" + title + "\r\nEND:VEVENT\r\n";
}

// The entity tags of the objects at paths, "" for one that is gone.
std::string Unchanged(const Members& before, const Members& after) {
  for (const auto& [path, etag] : before) {
    if (!after.contains(path)) return path + " was deleted";
    if (after.at(path) != etag) return path + " was changed";
  }
  return "";
}

TEST_P(Scenario, APersonsOwnEventsStayUnderEveryPolicy) {
  // Stored by a calendar program, not by ferrow: no run deletes or changes
  // them, also one of policy all with a feed of no events.
  const std::string own = kFeedHead + TimedEvent("dentist@phone.test", "Dentist", "20250305") + "END:VCALENDAR\r\n";
  ASSERT_TRUE(mirror_.server_->Reader().Put(mirror_.cal_ + "dentist-0A1B.ics", own));
  const Members persons = mirror_.Listing();
  const std::string feed = files_.Write("sample.ics", sample_);
  const std::string empty = files_.Write("empty.ics", kFeedHead + "END:VCALENDAR\r\n");
  for (const char* policy : {"error", "unknown", "all"}) {
    ASSERT_OK(mirror_.Run(std::string("run of -remove ") + policy, feed, {"-remove", policy}));
    EXPECT_OK(Unchanged(persons, mirror_.Listing()));
    EXPECT_THAT(Progress(mirror_.last()), ::testing::Contains("left alone: 1 objects ferrow did not write"));
  }
  ASSERT_OK(mirror_.Run("run of no events", empty, {"-remove", "all", "-allow-empty"}));
  EXPECT_OK(Unchanged(persons, mirror_.Listing()));
  EXPECT_OK(mirror_.Listing().size() == 1 ? "" : std::to_string(mirror_.Listing().size()) + " objects, not 1");
}

TEST_P(Scenario, TwoNamedMirrorsShareOneCalendar) {
  // A club's fixtures and a school's dates, the final in both under one UID.
  const std::string club_events = TimedEvent("match-1@club.test", "Match 1", "20250308") +
                                  TimedEvent("match-2@club.test", "Match 2", "20250315") +
                                  TimedEvent("final@league.test", "Club: the final", "20250322");
  const std::string school_events = TimedEvent("term@school.test", "Term starts", "20250303") +
                                    TimedEvent("fair@school.test", "School fair", "20250314") +
                                    TimedEvent("final@league.test", "School: the final", "20250322");
  const std::string end = "END:VCALENDAR\r\n";
  const std::string school_final = std::string(kDerivedUidPrefix) + "(school)-final@league.test";
  const std::string club = files_.Write("club.ics", kFeedHead + club_events + end);
  const std::string school = files_.Write("school.ics", kFeedHead + school_events + end);
  const std::vector<std::string> as_club = {"-name", "club", "-remove", "unknown"};
  const std::vector<std::string> as_school = {"-name", "school", "-remove", "unknown"};

  ASSERT_OK(mirror_.Run("club's first run", club, as_club));
  ASSERT_OK(mirror_.Run("school's first run", school, as_school));
  EXPECT_THAT(Standard(mirror_.last()),
              ::testing::Contains("event \"final@league.test\" is mirror \"club\"'s: mirror \"school\" writes its own "
                                  "as \"" + school_final + "\""));
  EXPECT_OK(mirror_.Shows(kFeedHead + club_events +
                          Replace(school_events, "UID:final@league.test", "UID:" + school_final) + end));
  // The server keeps each mirror's mark.
  size_t marks = 0;
  for (const auto& [path, text] : mirror_.server_->Reader().Query(mirror_.cal_)) {
    marks += text.find("X-FERROW-MIRROR:club") != std::string::npos ||
             text.find("X-FERROW-MIRROR:school") != std::string::npos;
  }
  EXPECT_OK(marks == 6 ? "" : std::to_string(marks) + " objects of 6 keep their mirror's mark");
  // Both converge: the second run of each sends nothing.
  for (const auto& [label, feed, args] : {std::tuple{"club's second run", club, as_club},
                                          std::tuple{"school's second run", school, as_school}}) {
    Members before = mirror_.Listing();
    ASSERT_OK(mirror_.Run(label, feed, args));
    EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
    // Where the server keeps the run record, the school's second run ends
    // early: nothing changed since its first.
    EXPECT_THAT(Progress(mirror_.last()),
                ::testing::AnyOf(::testing::Contains("…triaged events: 0 to add, 0 to remove, 3 unchanged"),
                                 ::testing::Contains("…nothing changed since the last run")))
        << label;
  }

  // The club drops a match: it goes, and nothing of the school's.
  const std::string fewer_events = Replace(club_events, TimedEvent("match-2@club.test", "Match 2", "20250315"), "");
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("club drops a match", files_.Write("club-fewer.ics", kFeedHead + fewer_events + end),
                        as_club));
  EXPECT_OK(Churn(before, mirror_.Listing(), 1, 0));
  const std::string school_seen = Replace(school_events, "UID:final@league.test", "UID:" + school_final);
  EXPECT_OK(mirror_.Shows(kFeedHead + fewer_events + school_seen + end));

  // The school's feed comes empty: kept by the guard (its error event
  // alone is added), then, let through, it empties the school's part only.
  const std::string empty = files_.Write("empty.ics", kFeedHead + end);
  before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("school's empty feed", empty, as_school));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 1));
  ASSERT_OK(mirror_.Run("school's empty feed let through", empty,
                        {"-name", "school", "-remove", "all", "-allow-empty"}));
  EXPECT_OK(Churn(before, mirror_.Listing(), 3, 0));
  EXPECT_OK(mirror_.Shows(kFeedHead + fewer_events + end));
}

TEST_P(Scenario, CalendarOfAnEarlierVersionRunUnnamedThenNamed) {
  const std::string feed = files_.Write("sample.ics", sample_);
  const char* earlier = std::getenv("FERROW_EARLIER_BINARY");
  if (earlier != nullptr && *earlier != '\0') {
    mirror_.binary_ = earlier;
    ASSERT_OK(mirror_.Run("earlier version's run", feed));
    mirror_.binary_.clear();
  } else {
    // The sample's events as they are in the feed: those a run would mend
    // (a LOCATION with bare commas) are not as an earlier run stored them.
    GTEST_SKIP() << "FERROW_EARLIER_BINARY names no earlier build";
  }
  const Members earlier_objects = mirror_.Listing();
  ASSERT_OK(mirror_.Shows(sample_));

  // Unnamed: the earlier objects are its own, unchanged, not rewritten.
  ASSERT_OK(mirror_.Run("unnamed run", feed, {"-remove", "unknown"}));
  EXPECT_OK(Churn(earlier_objects, mirror_.Listing(), 0, 0));
  EXPECT_THAT(Progress(mirror_.last()), ::testing::Contains(::testing::StartsWith("…triaged events: 0 to add, 0 to remove")));

  // Named: each object taken over in place, once; every event kept, none twice.
  ASSERT_OK(mirror_.Run("first named run", feed, {"-name", "team", "-remove", "unknown"}));
  EXPECT_OK(Churn(earlier_objects, mirror_.Listing(), earlier_objects.size(), earlier_objects.size()));
  EXPECT_OK(mirror_.Shows(sample_));
  const Members named = mirror_.Listing();
  ASSERT_OK(mirror_.Run("second named run", feed, {"-name", "team", "-remove", "unknown"}));
  EXPECT_OK(Churn(named, mirror_.Listing(), 0, 0));
  // The sweep of what the unnamed mirror still owns finds nothing left.
  ASSERT_OK(mirror_.Run("unnamed sweep", files_.Write("empty.ics", kFeedHead + "END:VCALENDAR\r\n"),
                        {"-remove", "unknown", "-allow-empty"}));
  EXPECT_OK(Churn(named, mirror_.Listing(), 0, 0));
  EXPECT_OK(mirror_.Shows(sample_));
}

// A date next year, "YYYYMMDD": a server schedules only meetings to come
// (Cyrus none that ended more than a week ago).
std::string NextYear(const std::string& month_day) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return std::to_string(utc.tm_year + 1900 + 1) + month_day;
}

TEST_P(Scenario, MeetingTheOwnerOrganisesSendsNoInvitation) {
  // A team's meeting that the calendar's owner organises and another user
  // attends. Where the server schedules on its own (Cyrus), storing it
  // delivers an invitation into the attendee's scheduling inbox, and each
  // change another, unless what is written says the client schedules:
  // nothing may reach him. Elsewhere the meeting is stored as any event.
  // (SOGo gives the owner's ORGANIZER its own CN, "alice" here, and drops an
  // ATTENDEE line naming her, so the feed names her once, as "Alice".)
  DavServer& server = *mirror_.server_;
  const std::string organizer = server.address();
  const std::string attendee = server.other_address().empty() ? "mailto:bob@example.net" : server.other_address();
  const std::string day = NextYear("0310");
  auto meeting = [&](const std::string& title) {
    return kFeedHead +
           "BEGIN:VEVENT\r\nUID:planning@interop.test\r\nDTSTAMP:20250101T090000Z\r\n"
           "DTSTART:" + day + "T100000Z\r\nDTEND:" + day + "T110000Z\r\nSUMMARY:" + title + "\r\n"
           "ORGANIZER;CN=Alice:" + organizer + "\r\n"
           "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:" + attendee + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  const std::string inbox = server.other_inbox();
  auto delivered = [&](const std::string& label) -> std::string {
    if (inbox.empty()) return "";
    const size_t n = server.OtherReader().Members(inbox).size();
    return n == 0 ? "" : label + ": " + std::to_string(n) + " messages delivered to " + inbox;
  };
  if (!inbox.empty()) server.OtherReader().Clear(inbox);
  ASSERT_OK(delivered("before the first run"));

  const std::string first = meeting("Planning");
  ASSERT_OK(mirror_.Run("first run", files_.Write("meeting.ics", first)));
  EXPECT_OK(mirror_.Shows(first));
  EXPECT_OK(delivered("first run"));
  Members before = mirror_.Listing();
  const std::string moved = meeting("Planning, moved to room 4");
  ASSERT_OK(mirror_.Run("changed run", files_.Write("moved.ics", moved)));
  EXPECT_OK(Churn(before, mirror_.Listing(), 1, 1));
  EXPECT_OK(mirror_.Shows(moved));
  EXPECT_OK(delivered("changed run"));
  before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("unchanged run", files_.Write("moved.ics", moved)));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
}

// The servers that keep the run record (the others refuse it: Xandikos,
// SabreDAV 1.8, SOGo); the fronts take after the server behind them.
bool KeepsRecord(const std::string& server) {
  const std::string base = server.substr(0, server.find('_'));
  return base == "radicale" || base == "davical" || base == "cyrus";
}

constexpr std::string_view kNothingChanged = "…nothing changed since the last run";
constexpr std::string_view kNotKept = "…run record not kept";

bool Says(const FerrowResult& r, std::string_view line) { return r.out.find(line) != std::string::npos; }

// "" when the run sent no write and no deletion.
std::string NoChanges(std::map<std::string, int> counts) {
  if (counts["PUT"] == 0 && counts["DELETE"] == 0) return "";
  return std::to_string(counts["PUT"]) + " PUT and " + std::to_string(counts["DELETE"]) + " DELETE sent";
}

TEST_P(Scenario, UnchangedTwiceSendsTheLookupAndAConditionalGetAlone) {
  FeedServer feeds;
  ASSERT_TRUE(feeds.Start());
  feeds.Publish("/team.ics", sample_);
  ASSERT_TRUE(mirror_.CountRequests());
  ASSERT_OK(mirror_.Run("first run", feeds.Url("/team.ics")));
  const bool kept = !Says(mirror_.last(), kNotKept);
  EXPECT_EQ(kept, KeepsRecord(GetParam())) << mirror_.last().out;
  mirror_.Counted();
  for (const std::string label : {"second run", "third run"}) {
    Members before = mirror_.Listing();
    ASSERT_OK(mirror_.Run(label, feeds.Url("/team.ics")));
    std::map<std::string, int> counts = mirror_.Counted();
    EXPECT_OK(NoChanges(counts));
    EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
    if (!kept) continue;
    EXPECT_TRUE(Says(mirror_.last(), kNothingChanged)) << label << "\n" << mirror_.last().out;
    EXPECT_EQ(counts["PROPFIND"], 3) << label << ": the lookup alone";
    EXPECT_EQ(counts["calendar-query"], 0) << label;
    EXPECT_LE(counts["REPORT"], 1) << label << ": at most the changes since the record";
    int all = 0;
    for (const auto& [method, n] : counts) all += method == "calendar-query" ? 0 : n;
    EXPECT_EQ(all, counts["PROPFIND"] + counts["REPORT"]) << label << ": nothing else";
  }
  EXPECT_EQ(feeds.Counts().ok, kept ? 1 : 3);
  EXPECT_EQ(feeds.Counts().not_modified, kept ? 2 : 0);
}

TEST_P(Scenario, FeedChangedSinceTheRecordRunsInFull) {
  FeedServer feeds;
  ASSERT_TRUE(feeds.Start());
  feeds.Publish("/team.ics", sample_);
  ASSERT_OK(mirror_.Run("first run", feeds.Url("/team.ics")));
  Members before = mirror_.Listing();
  const std::string changed = Replace(sample_, "SUMMARY:Tokyo sync", "SUMMARY:Tokyo sync\\, moved to Friday");
  feeds.Publish("/team.ics", changed);
  ASSERT_OK(mirror_.Run("changed run", feeds.Url("/team.ics")));
  EXPECT_FALSE(Says(mirror_.last(), kNothingChanged));
  EXPECT_OK(Churn(before, mirror_.Listing(), 1, 1));
  EXPECT_OK(mirror_.Shows(changed));
  EXPECT_EQ(feeds.Counts().ok, 2);
}

TEST_P(Scenario, EventEditedByAnotherCalendarProgramIsRepaired) {
  const std::string feed = files_.Write("sample.ics", sample_);
  ASSERT_OK(mirror_.Run("first run", feed));
  // As a calendar program edits an event: the title changed, DTSTAMP renewed.
  std::map<std::string, std::string> objects = mirror_.server_->Reader().Objects(mirror_.cal_);
  auto edited = std::find_if(objects.begin(), objects.end(),
                             [](const auto& o) { return o.second.find("Tokyo sync") != std::string::npos; });
  ASSERT_NE(edited, objects.end());
  std::string text = Replace(edited->second, "Tokyo sync", "Tokyo sync (cancelled)");
  const size_t stamp = text.find("DTSTAMP:");
  ASSERT_NE(stamp, std::string::npos);
  text.replace(stamp, text.find('\r', stamp) - stamp, "DTSTAMP:20300101T000000Z");
  ASSERT_TRUE(mirror_.server_->Reader().Put(edited->first, text));
  ASSERT_NE(mirror_.Shows(sample_), "") << "the edit is seen";
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("run after the edit", feed));
  EXPECT_FALSE(Says(mirror_.last(), kNothingChanged));
  EXPECT_OK(Churn(before, mirror_.Listing(), 1, 1));
  EXPECT_OK(mirror_.Shows(sample_));
}

TEST_P(Scenario, ChangedOptionsRunInFull) {
  const std::string feed = files_.Write("sample.ics", sample_);
  ASSERT_OK(mirror_.Run("first run", feed));
  Members before = mirror_.Listing();
  ASSERT_OK(mirror_.Run("run with a prefix", feed, {"-prefix", "Team: "}));
  EXPECT_FALSE(Says(mirror_.last(), kNothingChanged));
  EXPECT_OK(Churn(before, mirror_.Listing(), before.size(), before.size()));
  ASSERT_OK(mirror_.Run("run without it again", feed));
  EXPECT_FALSE(Says(mirror_.last(), kNothingChanged));
  EXPECT_OK(mirror_.Shows(sample_));
}

TEST_P(Scenario, FailedRunThenAFullRun) {
  FeedServer feeds;
  ASSERT_TRUE(feeds.Start());
  feeds.Publish("/team.ics", sample_);
  ASSERT_TRUE(mirror_.CountRequests());
  ASSERT_OK(mirror_.Run("first run", feeds.Url("/team.ics")));
  // The feed fails for one run: its error event is written, the record removed.
  feeds.SetGate([](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    return false;
  });
  ASSERT_OK(mirror_.Run("run of a failing feed", feeds.Url("/team.ics")));
  EXPECT_EQ(mirror_.ErrorEvents(), 1u);
  feeds.SetGate(nullptr);
  mirror_.Counted();
  ASSERT_OK(mirror_.Run("run of the mended feed", feeds.Url("/team.ics")));
  EXPECT_FALSE(Says(mirror_.last(), kNothingChanged));
  EXPECT_EQ(mirror_.Counted()["calendar-query"], 1);
  EXPECT_EQ(mirror_.ErrorEvents(), 0u);
  EXPECT_OK(mirror_.Shows(sample_));
}

TEST_P(Scenario, FullIgnoresTheRecord) {
  const std::string feed = files_.Write("sample.ics", sample_);
  ASSERT_TRUE(mirror_.CountRequests());
  ASSERT_OK(mirror_.Run("first run", feed));
  Members before = mirror_.Listing();
  mirror_.Counted();
  ASSERT_OK(mirror_.Run("run with -full", feed, {"-full"}));
  EXPECT_FALSE(Says(mirror_.last(), kNothingChanged));
  std::map<std::string, int> counts = mirror_.Counted();
  EXPECT_EQ(counts["calendar-query"], 1);
  EXPECT_OK(NoChanges(counts));
  EXPECT_OK(Churn(before, mirror_.Listing(), 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Servers, Scenario, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return info.param; });

// The corpus cases, one per server and feed, after the scenarios and
// smallest feed first, so that a run cut short loses the largest feeds.
struct CorpusCase {
  std::string server, path;
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.server << " " << c.path; }

// Test names are letters, digits and "_" only.
std::string TestName(const std::string& file) {
  std::string out;
  for (char c : file) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::vector<CorpusCase> CorpusCases() {
  std::vector<CorpusCase> out;
  const char* folder = std::getenv("FERROW_INTEROP_CORPUS");
  if (folder == nullptr || *folder == '\0') return out;
  std::vector<std::pair<uintmax_t, std::string>> feeds;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".ics") feeds.emplace_back(e.file_size(ec), e.path().string());
  }
  std::sort(feeds.begin(), feeds.end());
  for (const std::string& server : kServers) {
    for (const auto& feed : feeds) out.push_back({server, feed.second});
  }
  return out;
}

class CorpusFeed : public ::testing::TestWithParam<CorpusCase> {};

// The most events of a feed mirrored: FERROW_INTEROP_MOST_EVENTS, no limit
// when unset. A PUT into Radicale reads every object stored in the calendar
// (to refuse a second object of the same UID), so the first run of a feed of
// n events costs n * n / 2 object reads: 677 events take 40 seconds, the
// corpus's 4,778 (issue42) more than half an hour; the test command sets
// 1000, scripts/interop none.
size_t MostCorpusEvents() {
  const char* most = std::getenv("FERROW_INTEROP_MOST_EVENTS");
  return most == nullptr || *most == '\0' ? SIZE_MAX : std::strtoull(most, nullptr, 10);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The reader's errors that tell of damage to a feed's structure, for which
// it refuses the whole feed: a cut-off file, an END that closes another
// component, another top-level component.
bool IsStructuralError(const std::string& text) {
  for (const char* start : {"EOF", "ical: malformed component: ", "ical: invalid toplevel component name: "}) {
    if (text.rfind(start, 0) == 0) return true;
  }
  return false;
}

// The line of the progress log that begins so, "" when there is none.
std::string ProgressLine(const FerrowResult& r, const std::string& start) {
  for (const std::string& line : Progress(r)) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

TEST_P(CorpusFeed, MirroredThrice) {
  const std::string& path = GetParam().path;
  const std::string feed = ReadFile(path);
  const size_t events = CountOf(feed, "BEGIN:VEVENT");
  if (events > MostCorpusEvents()) {
    GTEST_SKIP() << events << " events, more than " << MostCorpusEvents()
                 << ": a first run would take half an hour (Radicale reads every stored object for each PUT)";
  }
  Mirror mirror(GetParam().server);
  std::string skip, error;
  if (!mirror.Begin(&skip, &error)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    FAIL() << error;
  }
  // Two minutes and half a second an event: issue42 takes about 35 minutes
  // on Radicale, where the time grows with the square of the events.
  const auto timeout = std::chrono::seconds(120 + static_cast<long long>(events) / 2);
  ASSERT_OK(mirror.Run("first run", path, {}, timeout));
  if (!ProgressLine(mirror.last(), "…encountered calendar errors").empty()) {
    // Refused as a whole: the feed's source-error event alone is written,
    // and only for damage to its structure.
    std::vector<std::string> errors = StartingWith(Standard(mirror.last()), "source errors: ");
    ASSERT_EQ(errors.size(), 1u) << mirror.last().err;
    const std::string reason = errors[0].substr(std::string("source errors: ").size());
    EXPECT_TRUE(IsStructuralError(reason)) << "refused for " << reason;
    EXPECT_OK(mirror.Listing().size() == 1 ? "" : "more than the source-error event written");
    GTEST_SKIP() << "the reader refuses the feed: " << reason;
  }
  // An event that cannot be written is replaced by an error event, which
  // stays while its fault does: the later runs change nothing. (The event
  // is still counted to add, as it is not stored.)
  const size_t error_events = mirror.ErrorEvents();
  const std::string n = std::to_string(error_events);
  for (const char* run : {"second run", "third run"}) {
    Members before = mirror.Listing();
    // The second compared in full, past the run record (what the server made
    // of each event must not count); the third as a scheduled run goes, which
    // ends early where the server keeps the record.
    const bool full = std::string(run) == "second run";
    ASSERT_OK(mirror.Run(run, path, full ? std::vector<std::string>{"-full"} : std::vector<std::string>{}, timeout));
    if (full || ProgressLine(mirror.last(), "…nothing changed since the last run").empty()) {
      EXPECT_THAT(ProgressLine(mirror.last(), "…triaged events: "),
                  ::testing::StartsWith("…triaged events: " + n + " to add, 0 to remove, "))
          << run;
    }
    std::string churn = Churn(before, mirror.Listing(), 0, 0);
    EXPECT_OK(churn.empty() ? "" : std::string(run) + ": " + churn);
  }
  std::vector<std::string> stand_ins;
  EXPECT_OK(mirror.Shows(feed, &stand_ins));
  EXPECT_EQ(stand_ins.size(), error_events) << "error events that stand for no event of the feed";
  for (const std::string& event : stand_ins) std::printf("error event in place of %s\n", event.c_str());
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusFeed);
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFeed, ::testing::ValuesIn(CorpusCases()), [](const auto& info) {
  return info.param.server + "_" + TestName(std::filesystem::path(info.param.path).stem().string());
});

}  // namespace
}  // namespace ferrow::testing
