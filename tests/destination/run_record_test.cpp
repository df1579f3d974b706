#include "destination/run_record.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "build_config.h"

#include "platform/http/fake_transport.h"

namespace ferrow::destination {
namespace {

using http::Answer;

std::string TokensMs(const std::string& responses) {
  return "<multistatus xmlns=\"DAV:\" xmlns:CS=\"http://calendarserver.org/ns/\">" + responses + "</multistatus>";
}

RunRecord Sample() {
  return RunRecord{"W/\"a b\"", "Tue, 01 Apr 2025 10:00:00 GMT", "0123abcd", "sync",
                   "http://radicale.org/ns/sync/5f=x%y", "feedface"};
}

TEST(RunRecord, ReadsBackWhatItWrites) {
  const RunRecord record = Sample();
  const std::string text = EncodeRecord(record);
  EXPECT_EQ(text.find('"'), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 6) << text;
  std::optional<RunRecord> back = ParseRecord("  " + text + "\n");
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_EQ(back->feed_etag, record.feed_etag);
  EXPECT_EQ(back->feed_modified, record.feed_modified);
  EXPECT_EQ(back->feed_digest, record.feed_digest);
  EXPECT_EQ(back->token_kind, record.token_kind);
  EXPECT_EQ(back->token, record.token);
  EXPECT_EQ(back->options, record.options);
  EXPECT_TRUE(ParseRecord(EncodeRecord(RunRecord{})).has_value()) << "empty fields";
}

TEST(RunRecord, AnotherFormReadsAsNone) {
  const std::string text = EncodeRecord(Sample());
  for (const std::string& other : {std::string(""), std::string("   "), "2" + text.substr(1),
                                  text.substr(0, text.rfind(' ')), text + " more=1", text + "%",
                                  text.substr(0, text.size() - 1) + "%G"}) {
    EXPECT_FALSE(ParseRecord(other).has_value()) << other;
  }
}

TEST(RunRecord, OnePropertyPerMirrorName) {
  EXPECT_EQ(destination::RecordProperty("").name, "run");
  EXPECT_EQ(destination::RecordProperty("team").name, "run.team");
  EXPECT_EQ(destination::RecordProperty("a b_c").name, "run.a_20b_5Fc");
  EXPECT_EQ(destination::RecordProperty("").ns, "https://" + std::string(kPublisherDomain) + "/ns/ferrow");
}

struct UseCase {
  std::string name;
  std::string sync_token, ctag;
  std::optional<RunRecord> record;
  bool full;
  RecordUse want;
};

RunRecord Recorded(std::string kind, std::string token) {
  RunRecord r = Sample();
  r.token_kind = std::move(kind);
  r.token = std::move(token);
  return r;
}

TEST(RunRecord, UseRecord) {
  const std::vector<UseCase> cases = {
      {"no record", "s1", "c1", std::nullopt, false, RecordUse::kNone},
      {"-full", "s1", "c1", Recorded("sync", "s1"), true, RecordUse::kNone},
      {"same sync-token", "s1", "c9", Recorded("sync", "s1"), false, RecordUse::kSameToken},
      {"sync-token moved", "s2", "c1", Recorded("sync", "s1"), false, RecordUse::kAskChanges},
      {"sync-token not listed", "", "c1", Recorded("sync", "s1"), false, RecordUse::kAskChanges},
      {"same getctag", "", "c1", Recorded("ctag", "c1"), false, RecordUse::kSameToken},
      {"getctag moved", "", "c2", Recorded("ctag", "c1"), false, RecordUse::kChanged},
      {"getctag record, sync-token now", "s1", "c1", Recorded("ctag", "c1"), false, RecordUse::kNone},
      {"no token recorded", "s1", "c1", Recorded("sync", ""), false, RecordUse::kNone},
      {"unknown kind", "s1", "c1", Recorded("etag", "s1"), false, RecordUse::kNone},
  };
  for (const UseCase& c : cases) {
    CalendarState state{c.sync_token, c.ctag, c.record.has_value(), c.record};
    EXPECT_EQ(UseRecord(state, c.full), c.want) << c.name;
  }
}

TEST(RunRecord, EndsEarlyOnlyForTheSameOptionsAndFeed) {
  const RunRecord r = Sample();
  EXPECT_TRUE(EndsEarly(r, r.options, true, ""));
  EXPECT_TRUE(EndsEarly(r, r.options, false, r.feed_digest));
  EXPECT_FALSE(EndsEarly(r, r.options, false, "other"));
  EXPECT_FALSE(EndsEarly(r, r.options, false, ""));
  EXPECT_FALSE(EndsEarly(r, "other options", true, r.feed_digest));
  EXPECT_TRUE(NoMemberChanged(caldav::Changes{{}, false, "t"}));
  EXPECT_FALSE(NoMemberChanged(caldav::Changes{{"/cal/a.ics"}, false, "t"}));
  EXPECT_FALSE(NoMemberChanged(caldav::Changes{{}, true, "t"})) << "a report cut short tells nothing";
}

TEST(RunRecord, ReadFromTheCalendarsListing) {
  caldav::CalendarEntry entry;
  entry.also = {" s1 ", std::nullopt, EncodeRecord(Sample())};
  CalendarState state = ReadCalendarState(entry);
  EXPECT_EQ(state.sync_token, "s1");
  EXPECT_EQ(state.ctag, "");
  EXPECT_TRUE(state.has_record);
  ASSERT_TRUE(state.record.has_value());
  EXPECT_EQ(state.record->token, Sample().token);
  entry.also = {std::nullopt, "c", "junk"};
  state = ReadCalendarState(entry);
  EXPECT_TRUE(state.has_record) << "so that a failed run clears it";
  EXPECT_FALSE(state.record.has_value());
}

class KeepRecordTest : public ::testing::Test {
 protected:
  http::FakeTransport t;
  Result<caldav::Client> client = caldav::Client::Create(t, "https://h/");
};

TEST_F(KeepRecordTest, WritesTheTokenReadAfterTheRun) {
  t.On("PROPFIND", "https://h/cal/",
       Answer(207, TokensMs("<response><href>/cal/</href><propstat><prop><sync-token>s7</sync-token>"
                      "<CS:getctag>c7</CS:getctag></prop><status>HTTP/1.1 200 OK</status></propstat></response>")));
  t.On("PROPPATCH", "https://h/cal/",
       Answer(207, "<multistatus xmlns=\"DAV:\"><response><href>/cal/</href><propstat><prop><run "
                   "xmlns=\"https://" + std::string(kPublisherDomain) +
                       "/ns/ferrow\"/></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>"));
  ASSERT_TRUE(client.ok());
  Error e = KeepRecord(client.value(), "/cal/", "", CalendarState{"s6", "", false, std::nullopt}, Sample());
  EXPECT_TRUE(e.ok()) << e.text();
  ASSERT_EQ(t.requests.size(), 2u);
  EXPECT_EQ(t.requests[0].method, "PROPFIND");
  EXPECT_EQ(t.requests[1].method, "PROPPATCH");
  RunRecord want = Sample();
  want.token = "s7";
  EXPECT_NE(t.requests[1].body.find(">" + EncodeRecord(want) + "</run>"), std::string::npos) << t.requests[1].body;
}

TEST_F(KeepRecordTest, RefusalsAndAMissingToken) {
  const std::string tokens =
      TokensMs("<response><href>/cal/</href><propstat><prop><CS:getctag>c7</CS:getctag></prop>"
         "<status>HTTP/1.1 200 OK</status></propstat></response>");
  struct Case {
    std::string name;
    http::Response tokens, patch;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"inner 403", Answer(207, tokens),
       Answer(207, "<multistatus xmlns=\"DAV:\"><response><href>/cal/</href><propstat><prop><run xmlns=\"https://" +
                       std::string(kPublisherDomain) +
                       "/ns/ferrow\"/></prop><status>HTTP/1.1 403 Forbidden</status></propstat></response>"
                       "</multistatus>"),
       "PROPPATCH: 403 Forbidden"},
      {"405", Answer(207, tokens), Answer(405), "PROPPATCH: 405 Method Not Allowed"},
      {"no token",
       Answer(207, TokensMs("<response><href>/cal/</href><propstat><prop><sync-token/><CS:getctag/></prop>"
                      "<status>HTTP/1.1 404 Not Found</status></propstat></response>")),
       Answer(207, ""), "the calendar has no change token"},
  };
  for (const Case& c : cases) {
    http::FakeTransport fake;
    fake.On("PROPFIND", "https://h/cal/", c.tokens);
    fake.On("PROPPATCH", "https://h/cal/", c.patch);
    Result<caldav::Client> each = caldav::Client::Create(fake, "https://h/");
    ASSERT_TRUE(each.ok());
    EXPECT_EQ(KeepRecord(each.value(), "/cal/", "", CalendarState{"", "c6", false, std::nullopt}, Sample()).text(),
              c.want)
        << c.name;
  }
}

TEST_F(KeepRecordTest, NoRequestWhereTheLookupFoundNoToken) {
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(KeepRecord(client.value(), "/cal/", "", CalendarState{}, Sample()).text(),
            "the calendar has no change token");
  EXPECT_TRUE(t.requests.empty());
}

}  // namespace
}  // namespace ferrow::destination
