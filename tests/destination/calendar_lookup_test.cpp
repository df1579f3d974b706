#include "destination/calendar_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/http/fake_transport.h"
#include "tests/support/capture.h"

namespace ferrow::destination {
namespace {

using http::Answer;

std::string Ms(const std::string& responses) {
  return "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">" + responses + "</multistatus>";
}
std::string Resp(const std::string& href, const std::string& props) {
  return "<response><href>" + href + "</href><propstat><prop>" + props +
         "</prop><status>HTTP/1.1 200 OK</status></propstat></response>";
}
std::string Calendar(const std::string& href, const std::string& name) {
  return Resp(href, "<resourcetype><collection/><C:calendar/></resourcetype><displayname>" + name + "</displayname>");
}

const char kEvent[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
    "DTSTAMP:20240101T000000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

class LookupTest : public ::testing::Test {
 protected:
  // Scripts a server whose home holds calendars with these (href, name) pairs.
  void Script(const std::vector<std::pair<std::string, std::string>>& calendars, const std::string& query) {
    t.On("PROPFIND", "https://h/dav",
         Answer(207, Ms(Resp("/dav/", "<current-user-principal><href>/dav/p/al/</href></current-user-principal>"))));
    t.On("PROPFIND", "https://h/dav/p/al/",
         Answer(207, Ms(Resp("/dav/p/al/", "<C:calendar-home-set><href>/dav/c/al/</href></C:calendar-home-set>"))));
    std::string listing = Resp("/dav/c/al/", "<resourcetype><collection/></resourcetype>");
    for (const auto& [href, name] : calendars) listing += Calendar(href, name);
    t.On("PROPFIND", "https://h/dav/c/al/", Answer(207, Ms(listing)));
    t.On("REPORT", "https://h/dav/c/al/work/", Answer(207, query));
  }
  http::FakeTransport t;
  testing::CapturedLog progress{"ferrow: "};
};

TEST_F(LookupTest, ProgressLinesAndObjects) {
  Script({{"/dav/c/al/home/", "Home"}, {"/dav/c/al/work/", "Work"}, {"/dav/c/al/work2/", "Work"}},
         Ms(Resp("/dav/c/al/work/a.ics", "<C:calendar-data>" + std::string(kEvent) + "</C:calendar-data>") +
            Resp("/dav/c/al/work/b.ics", "<C:calendar-data>" + std::string(kEvent) + "</C:calendar-data>")));
  Result<Destination> d = LookupCalendar(t, "https://al:secret@h/dav/", "Work", progress.logger());
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(d.value().calendar.path, "/dav/c/al/work/");  // the first of two with that name
  ASSERT_EQ(d.value().objects.size(), 2u);
  EXPECT_EQ(d.value().objects[1].path, "/dav/c/al/work/b.ics");
  EXPECT_EQ(progress.Lines(), (std::vector<std::string>{
                                  "ferrow: Connecting to destination CalDAV server: \"https://al:xxxxx@h/dav/\"",
                                  "ferrow: …finding user",
                                  "ferrow: …finding home: \"/dav/p/al/\"",
                                  "ferrow: …finding calendars: \"/dav/c/al/\"",
                                  "ferrow: …finding named calendar: \"Work\"",
                                  "ferrow: …found calendar: \"Work\"",
                                  "ferrow: …getting existing events: \"/dav/c/al/work/\"",
                                  "ferrow: …existing events: 2",
                              }));
  // The client lives on for the later steps, on the same transport.
  t.Push(Answer(204));
  EXPECT_TRUE(d.value().client.Delete("/dav/c/al/work/a.ics").ok());
  EXPECT_EQ(t.requests.back().url, "https://h/dav/c/al/work/a.ics");
}

TEST_F(LookupTest, FoundCalendarIsHandedOnBeforeItsEventsAreRead) {
  Script({{"/dav/c/al/work/", "Work"}}, Ms(""));
  struct Case {
    const char* name;
    Error answer;
  } cases[] = {{"the hook agrees", Error()}, {"the hook refuses", Error::Of("calendar in use")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.requests.clear();
    std::vector<std::string> seen;
    size_t requests_then = 0;
    Result<Destination> d =
        LookupCalendar(t, "https://h/dav/", "Work", progress.logger(), [&](std::string_view calendar_url) {
          seen.emplace_back(calendar_url);
          requests_then = t.requests.size();
          return c.answer;
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"https://h/dav/c/al/work/"}));
    EXPECT_EQ(requests_then, 3u);  // the three PROPFINDs, no REPORT yet
    EXPECT_EQ(d.error().text(), c.answer.text());
    EXPECT_EQ(t.requests.size(), c.answer.ok() ? 4u : 3u);
  }
}

// A home set on another host: the hook hears of it before any request goes
// there, the progress line shows it whole, and every later request (the
// found calendar's URL included) goes to that host.
TEST_F(LookupTest, HomeSetOnAnotherHostIsFollowedOnceTheHookAgrees) {
  t.On("PROPFIND", "https://h/dav",
       Answer(207, Ms(Resp("/dav/", "<current-user-principal><href>/dav/p/al/</href></current-user-principal>"))));
  t.On("PROPFIND", "https://h/dav/p/al/",
       Answer(207, Ms(Resp("/dav/p/al/", "<C:calendar-home-set><href>https://p07.h:8443/c/al/</href>"
                                         "</C:calendar-home-set>"))));
  t.On("PROPFIND", "https://p07.h:8443/c/al/", Answer(207, Ms(Calendar("/c/al/work/", "Work"))));
  t.On("REPORT", "https://p07.h:8443/c/al/work/", Answer(207, Ms("")));
  struct Case {
    const char* name;
    Error answer;
  } cases[] = {{"the hook agrees", Error()}, {"the hook refuses", Error::Of("not sending credentials")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.requests.clear();
    std::vector<std::string> moved, found;
    size_t requests_then = 0;
    Result<Destination> d = LookupCalendar(
        t, "https://h/dav/", "Work", progress.logger(),
        [&](std::string_view calendar_url) {
          found.emplace_back(calendar_url);
          return Error();
        },
        nullptr,
        [&](std::string_view url) {
          moved.emplace_back(url);
          requests_then = t.requests.size();
          return c.answer;
        });
    EXPECT_EQ(moved, (std::vector<std::string>{"https://p07.h:8443/c/al/"}));
    EXPECT_EQ(requests_then, 2u);
    if (!c.answer.ok()) {
      EXPECT_EQ(d.error().text(), c.answer.text());
      EXPECT_EQ(t.requests.size(), 2u) << "nothing went to the other host";
      continue;
    }
    ASSERT_TRUE(d.ok()) << d.error().text();
    EXPECT_EQ(found, (std::vector<std::string>{"https://p07.h:8443/c/al/work/"}));
    ASSERT_EQ(t.requests.size(), 4u);
    EXPECT_EQ(t.requests[3].url, "https://p07.h:8443/c/al/work/");
    const std::vector<std::string> lines = progress.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ferrow: …finding calendars: \"https://p07.h:8443/c/al/\""),
              lines.end());
  }
}

// A calendar listed on another host is followed the same way: its events
// are queried there and its path is the one on that host.
TEST_F(LookupTest, CalendarOnAnotherHostIsFollowed) {
  t.On("PROPFIND", "https://h/dav",
       Answer(207, Ms(Resp("/dav/", "<current-user-principal><href>/dav/p/al/</href></current-user-principal>"))));
  t.On("PROPFIND", "https://h/dav/p/al/",
       Answer(207, Ms(Resp("/dav/p/al/", "<C:calendar-home-set><href>/dav/c/al/</href></C:calendar-home-set>"))));
  t.On("PROPFIND", "https://h/dav/c/al/", Answer(207, Ms(Calendar("https://p07.h/c/al/work/", "Work"))));
  t.On("REPORT", "https://p07.h/c/al/work/",
       Answer(207, Ms(Resp("/c/al/work/a.ics", "<C:calendar-data>" + std::string(kEvent) + "</C:calendar-data>"))));
  std::vector<std::string> moved, found;
  Result<Destination> d = LookupCalendar(
      t, "https://h/dav/", "Work", progress.logger(),
      [&](std::string_view calendar_url) {
        found.emplace_back(calendar_url);
        return Error();
      },
      nullptr,
      [&](std::string_view url) {
        moved.emplace_back(url);
        return Error();
      });
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(moved, (std::vector<std::string>{"https://p07.h/c/al/work/"}));
  EXPECT_EQ(found, (std::vector<std::string>{"https://p07.h/c/al/work/"}));
  EXPECT_EQ(d.value().calendar.path, "/c/al/work/");
  ASSERT_EQ(d.value().objects.size(), 1u);
  const std::vector<std::string> lines = progress.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ferrow: …getting existing events: \"https://p07.h/c/al/work/\""),
            lines.end());
  t.Push(Answer(204));
  EXPECT_TRUE(d.value().client.Delete(d.value().objects[0].path).ok());
  EXPECT_EQ(t.requests.back().url, "https://p07.h/c/al/work/a.ics");
}

TEST_F(LookupTest, EmptyCalendar) {
  Script({{"/dav/c/al/work/", "Work"}}, Ms(""));
  Result<Destination> d = LookupCalendar(t, "https://h/dav/", "Work", progress.logger());
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_TRUE(d.value().objects.empty());
  EXPECT_EQ(progress.Lines().back(), "ferrow: …existing events: 0");
}

TEST_F(LookupTest, NoCalendarHasTheName) {
  struct Case {
    const char* want_name;
    std::vector<std::pair<std::string, std::string>> calendars;
    const char* error;
  } cases[] = {
      {"work", {{"/dav/c/al/home/", "Home"}, {"/dav/c/al/work/", "Work"}, {"/dav/c/al/x/", "Work "}},
       "unable to find calendar \"work\": [\"Home\" \"Work\" \"Work \"]"},
      {"Work", {{"/dav/c/al/work/", "Work "}}, "unable to find calendar \"Work\": [\"Work \"]"},
      {"Work", {}, "unable to find calendar \"Work\": []"},
  };
  for (const Case& c : cases) {
    t = http::FakeTransport();
    Script(c.calendars, Ms(""));
    testing::CapturedLog lines{"ferrow: "};
    Result<Destination> d = LookupCalendar(t, "https://h/dav/", c.want_name, lines.logger());
    EXPECT_EQ(d.error().text(), c.error);
    EXPECT_EQ(lines.Lines().back(), "ferrow: …finding named calendar: \"" + std::string(c.want_name) + "\"");
  }
}

TEST_F(LookupTest, FailuresKeepTheClientText) {
  Script({{"/dav/c/al/work/", "Work"}},
         Ms(Resp("/dav/c/al/work/a.ics", "<getetag>abc</getetag>")));
  Result<Destination> d = LookupCalendar(t, "https://h/dav/", "Work", progress.logger());
  EXPECT_EQ(d.error().text(), "querycalendar: property <DAV: getetag>: malformed entity tag \"abc\"");

  http::FakeTransport refusing;
  refusing.Push(Answer(401, "Access denied", {{"Content-Type", "text/plain"}}));
  testing::CapturedLog lines{"ferrow: "};
  Result<Destination> r = LookupCalendar(refusing, "https://h/", "Work", lines.logger());
  EXPECT_EQ(r.error().text(), "401 Unauthorized: Access denied");
  EXPECT_EQ(lines.Lines().size(), 2u);

  http::FakeTransport unused;
  Result<Destination> bad = LookupCalendar(unused, "https://h/%zz", "Work", lines.logger());
  EXPECT_EQ(bad.error().text(), "parse \"https://h/%zz\": invalid URL escape \"%zz\"");
  EXPECT_TRUE(unused.requests.empty());
}

}  // namespace
}  // namespace ferrow::destination
