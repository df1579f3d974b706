// The CalDAV client against a scripted transport: the requests as sent, the
// reading of multi-status answers whatever their prefixes, and every error
// text of the client.
#include "platform/caldav/client.h"

#include <gtest/gtest.h>

#include "platform/caldav/entity_tag.h"
#include "platform/caldav/multistatus.h"
#include "platform/http/auth.h"
#include "platform/http/fake_transport.h"
#include "platform/url/url.h"
#include "tests/support/case_name.h"

namespace ferrow::caldav {
namespace {

using http::Answer;
using http::FakeTransport;

const std::string kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

http::Response Xml207(const std::string& body) {
  return Answer(207, body, {{"Content-Type", "application/xml; charset=utf-8"}});
}

std::string Multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
         "xmlns:cal=\"urn:ietf:params:xml:ns:caldav\">" +
         responses + "</d:multistatus>";
}

std::string Response(const std::string& href, const std::string& props,
                     const std::string& status = "HTTP/1.1 200 OK") {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
         "</d:prop><d:status>" + status + "</d:status></d:propstat></d:response>";
}

const char kEvent[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
    "DTSTAMP:20240101T000000Z\r\nSUMMARY:One\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

Client Make(http::Transport& t, const std::string& url) {
  Result<Client> c = Client::Create(t, url);
  EXPECT_TRUE(c.ok()) << c.error().text();
  return c.value();
}

TEST(ClientCreate, FailsOnlyOnUnparsableUrl) {
  FakeTransport t;
  Result<Client> c = Client::Create(t, "https://h/%zz");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text().rfind("parse \"https://h/%zz\": ", 0), 0u) << c.error().text();
  EXPECT_TRUE(t.requests.empty());
}

struct Resolve {
  const char* server;
  const char* path;
  const char* want;
};
inline void PrintTo(const Resolve& c, std::ostream* os) { *os << c.server << " + " << c.path; }

class ClientResolve : public ::testing::TestWithParam<Resolve> {};

TEST_P(ClientResolve, AgainstServerUrl) {
  FakeTransport t;
  Client c = Make(t, GetParam().server);
  EXPECT_EQ(c.ResolveUrl(GetParam().path), GetParam().want);
}

const ClientResolve::ParamType kPathsClientResolveRows[] = {
    Resolve{"https://h", "", "https://h/"},
    Resolve{"https://h/dav/", "", "https://h/dav"},
    Resolve{"https://h/dav", "", "https://h/dav"},
    Resolve{"https://h:8443/dav/", "cal/", "https://h:8443/dav/cal"},
    Resolve{"https://h/dav/", "a//b/./c/../d/", "https://h/dav/a/b/d"},
    Resolve{"https://h/dav/", "../../../x", "https://h/x"},
    Resolve{"https://h/dav/", "/abs/path/", "https://h/abs/path/"},
    Resolve{"https://h/dav/", "/alice/my cal/x.ics", "https://h/alice/my%20cal/x.ics"},
    Resolve{"https://bob:pw@h/dav/?q=1#f", "/x/", "https://h/x/"},
    Resolve{"http://127.0.0.1:5232", "/alice/", "http://127.0.0.1:5232/alice/"}};

INSTANTIATE_TEST_SUITE_P(Paths, ClientResolve, ::testing::ValuesIn(kPathsClientResolveRows),
    CaseNames([](const Resolve& c) { return std::string(c.server) + " " + c.path; }));

TEST(ClientRequests, FormsOfTheLookupRequests) {
  FakeTransport t;
  t.Push(Xml207(Multistatus(Response(
      "/dav", "<d:current-user-principal><d:href>/p/alice/</d:href></d:current-user-principal>"))));
  t.Push(Xml207(Multistatus(Response(
      "/p/alice/", "<cal:calendar-home-set><d:href>/cal/alice/</d:href></cal:calendar-home-set>"))));
  t.Push(Xml207(Multistatus("")));
  t.Push(Xml207(Multistatus("")));
  Client c = Make(t, "https://dav.example.com/dav/");

  Result<std::string> principal = c.FindCurrentUserPrincipal();
  ASSERT_TRUE(principal.ok()) << principal.error().text();
  EXPECT_EQ(principal.value(), "/p/alice/");
  Result<std::string> home = c.FindCalendarHomeSet(principal.value());
  ASSERT_TRUE(home.ok()) << home.error().text();
  EXPECT_EQ(home.value(), "/cal/alice/");
  ASSERT_TRUE(c.FindCalendars(home.value()).ok());
  ASSERT_TRUE(c.QueryCalendar("/cal/alice/work/").ok());

  ASSERT_EQ(t.requests.size(), 4u);
  struct Want {
    const char* method;
    const char* url;
    const char* depth;
    std::string body;
  } want[] = {
      {"PROPFIND", "https://dav.example.com/dav", "0",
       kXmlDecl + "<propfind xmlns=\"DAV:\"><prop><current-user-principal/></prop></propfind>"},
      {"PROPFIND", "https://dav.example.com/p/alice/", "0",
       kXmlDecl +
           "<propfind xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
           "<prop><C:calendar-home-set/></prop></propfind>"},
      {"PROPFIND", "https://dav.example.com/cal/alice/", "1",
       kXmlDecl +
           "<propfind xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><prop>"
           "<resourcetype/><displayname/></prop></propfind>"},
      {"REPORT", "https://dav.example.com/cal/alice/work/", "1",
       kXmlDecl +
           "<C:calendar-query xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
           "<prop><C:calendar-data/><getetag/></prop>"
           "<C:filter><C:comp-filter name=\"VCALENDAR\"><C:comp-filter name=\"VEVENT\"/>"
           "</C:comp-filter></C:filter></C:calendar-query>"},
  };
  for (size_t i = 0; i < 4; ++i) {
    const http::Request& r = t.requests[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.method, want[i].method);
    EXPECT_EQ(r.url, want[i].url);
    EXPECT_EQ(http::GetHeader(r.headers, "Depth"), want[i].depth);
    EXPECT_EQ(http::GetHeader(r.headers, "Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(r.body, want[i].body);
  }
}

TEST(ClientRequests, LoginOnEveryRequestAlsoEmptyAndNotFromUrl) {
  FakeTransport t;
  http::LoginTransport login(t);
  login.Grant("https://h/", http::Login{"", ""});
  http::Transport* auth = &login;
  t.Push(Xml207(Multistatus(Response(
      "/", "<d:current-user-principal><d:href>/p/</d:href></d:current-user-principal>"))));
  t.Push(Answer(204));
  t.Push(Answer(201));
  Client c = Make(*auth, "https://eve:stolen@h");
  ASSERT_TRUE(c.FindCurrentUserPrincipal().ok());
  ASSERT_TRUE(c.Delete("/p/x").ok());
  auto cal = ical::Decode(std::string_view(kEvent));
  ASSERT_TRUE(cal.ok()) << cal.error().text();
  ASSERT_TRUE(c.Put("/p/y", *cal.value()).ok());
  ASSERT_EQ(t.requests.size(), 3u);
  for (const http::Request& r : t.requests) {
    ASSERT_TRUE(r.login.has_value()) << r.method;
    EXPECT_EQ(r.login->user, "") << r.method;
    EXPECT_EQ(r.login->password, "") << r.method;
    EXPECT_EQ(r.url.find("eve"), std::string::npos) << r.url;
  }
}

TEST(ClientParse, AnyPrefixOrDefaultNamespace) {
  FakeTransport t;
  t.Push(Xml207(
      "<multistatus xmlns=\"DAV:\"><response><href>/a/</href><propstat><prop>"
      "<current-user-principal><href>/p%20q/</href></current-user-principal></prop>"
      "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>"));
  t.Push(Xml207(
      "<X:multistatus xmlns:X=\"DAV:\" xmlns:Y=\"urn:ietf:params:xml:ns:caldav\"><X:response>"
      "<X:href>http://elsewhere.example/home/</X:href><X:propstat><X:prop><Y:calendar-home-set>"
      "<X:href>https://other.example:1/h%C3%A9/</X:href></Y:calendar-home-set></X:prop>"
      "<X:status>HTTP/1.1 200 OK</X:status></X:propstat></X:response></X:multistatus>"));
  Client c = Make(t, "https://h/");
  Result<std::string> p = c.FindCurrentUserPrincipal();
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p.value(), "/p q/");
  Result<std::string> home = c.FindCalendarHomeSet(p.value());
  ASSERT_TRUE(home.ok()) << home.error().text();
  // An href on another origin comes back whole, for the caller to follow.
  EXPECT_EQ(home.value(), "https://other.example:1/h%C3%A9/");
  EXPECT_EQ(t.requests[1].url, "https://h/p%20q/");
}

TEST(ClientParse, HrefsOnTheSameOriginArePathsAndOthersAreFollowedWhenMovedTo) {
  FakeTransport t;
  t.Push(Xml207(Multistatus(Response(
      "/", "<d:current-user-principal><d:href>HTTPS://H:443/p/</d:href></d:current-user-principal>"))));
  t.Push(Xml207(Multistatus(Response(
      "/p/", "<cal:calendar-home-set><d:href>https://p07.h:8443/home/</d:href></cal:calendar-home-set>"))));
  t.Push(Answer(204));
  Client c = Make(t, "https://user:pw@h/dav/");
  Result<std::string> p = c.FindCurrentUserPrincipal();
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p.value(), "/p/");
  Result<std::string> home = c.FindCalendarHomeSet(p.value());
  ASSERT_TRUE(home.ok()) << home.error().text();
  EXPECT_EQ(home.value(), "https://p07.h:8443/home/");
  EXPECT_EQ(c.ResolveUrl(home.value()), "https://p07.h:8443/home/");
  EXPECT_EQ(c.ResolveUrl("https://u:secret@p07.h:8443/x/"), "https://p07.h:8443/x/");
  EXPECT_EQ(c.ResolveUrl("cal"), "https://h/dav/cal");
  auto to = url::Parse(home.value());
  ASSERT_TRUE(to.ok());
  c.MoveTo(to.value());
  EXPECT_EQ(c.ResolveUrl("/home/work/"), "https://p07.h:8443/home/work/");
  ASSERT_TRUE(c.Delete("/home/work/x.ics").ok());
  EXPECT_EQ(t.requests[2].url, "https://p07.h:8443/home/work/x.ics");
}

TEST(ClientParse, CalendarListing) {
  FakeTransport t;
  t.Push(Xml207(Multistatus(
      // The home itself: a plain collection, skipped.
      Response("/cal/", "<d:resourcetype><d:collection/></d:resourcetype>") +
      // A calendar with more properties than are asked for: the others are
      // not read, a malformed one included.
      "<d:response><d:href>/cal/work/</d:href><d:propstat><d:prop>"
      "<d:resourcetype><d:collection/><cal:calendar/></d:resourcetype>"
      "<d:displayname> Work </d:displayname><cal:calendar-description>Jobs</cal:calendar-description>"
      "<cal:max-resource-size>-1</cal:max-resource-size>"
      "<cal:supported-calendar-component-set><cal:comp name=\"VEVENT\"/><cal:comp name=\"VTODO\"/>"
      "</cal:supported-calendar-component-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
      // The missing ones of the next calendar come in a 404 group.
      "</d:response><d:response><d:href>/cal/bare/</d:href><d:propstat><d:prop>"
      "<d:resourcetype><cal:calendar/><d:collection/></d:resourcetype></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><d:displayname/>"
      "<cal:max-resource-size/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
      "</d:response>" +
      // An address book: skipped.
      Response("/cal/contacts/",
               "<d:resourcetype><d:collection/><c:addressbook xmlns:c=\"urn:ietf:params:xml:ns:carddav\"/>"
               "</d:resourcetype>"))));
  Client c = Make(t, "https://h/");
  Result<std::vector<CalendarEntry>> cals = c.FindCalendars("/cal/");
  ASSERT_TRUE(cals.ok()) << cals.error().text();
  ASSERT_EQ(cals.value().size(), 2u);
  EXPECT_EQ(cals.value()[0].path, "/cal/work/");
  EXPECT_EQ(cals.value()[0].display_name, " Work ");
  EXPECT_EQ(cals.value()[1].path, "/cal/bare/");
  EXPECT_EQ(cals.value()[1].display_name, "");
}

TEST(ClientParse, QueryObjects) {
  // The answer is read as it arrives: here one byte at a time.
  FakeTransport t;
  t.sink_piece = 1;
  std::string data = "<cal:calendar-data>" + std::string(kEvent) + "</cal:calendar-data>";
  t.Push(Xml207(Multistatus(
      Response("/cal/work/a.ics",
               data + "<d:getlastmodified>yesterday</d:getlastmodified>"
                      "<d:getetag>\"a\\1\"</d:getetag><d:getcontentlength>twelve</d:getcontentlength>") +
      // Without getetag: an empty tag. Properties not asked for are not
      // read, malformed ones included.
      Response("/cal/work/b%20c.ics", data))));
  Client c = Make(t, "https://h/");
  Result<std::vector<CalendarObject>> objects = c.QueryCalendar("/cal/work/");
  ASSERT_TRUE(objects.ok()) << objects.error().text();
  ASSERT_EQ(objects.value().size(), 2u);
  const CalendarObject& a = objects.value()[0];
  EXPECT_EQ(a.path, "/cal/work/a.ics");
  EXPECT_EQ(a.etag, "a\\1");  // as the server wrote it: entity tags have no escapes
  ASSERT_TRUE(a.data);
  EXPECT_EQ(a.data->name(), "VCALENDAR");
  ASSERT_EQ(a.data->children().size(), 1u);
  EXPECT_EQ(a.data->children()[0]->Prop("SUMMARY")->value(), "One");
  const CalendarObject& b = objects.value()[1];
  EXPECT_EQ(b.path, "/cal/work/b c.ics");
  EXPECT_EQ(b.etag, "");
}

// An href's path is what parsing it as a URL gives, whether it is taken as
// it is (a plain absolute path) or parsed.
TEST(ClientParse, HrefPathIsTheParsedPath) {
  const std::string hrefs[] = {
      "/cal/work/a.ics",      "/cal/work/",           "/",
      "/cal/my cal/a+b.ics",  "/cal/caf\xc3\xa9.ics",  "/cal/a;b=c,d@e:f.ics",
      "/cal/b%20c.ics",       "/cal/a%2Fb.ics",       "/cal/a.ics?x=1",
      "/cal/a.ics#frag",      "//host/cal/a.ics",     "https://h/cal/work/a.ics",
      "cal/a.ics",            "/cal/./../a.ics",      "/cal/%zz.ics",
      "/cal/a\x7f.ics",
  };
  for (const std::string& href : hrefs) {
    DavResponse response;
    response.hrefs = {href};
    Result<std::string> path = response.Path();
    Result<url::Url> parsed = url::Parse(href);
    ASSERT_EQ(path.ok(), parsed.ok()) << href;
    if (path.ok()) {
      EXPECT_EQ(path.value(), parsed.value().path) << href;
    } else {
      EXPECT_EQ(path.error().text(), parsed.error().text()) << href;
    }
  }
}

TEST(ClientParse, UnauthenticatedPrincipal) {
  FakeTransport t;
  t.Push(Xml207(Multistatus(
      Response("/", "<d:current-user-principal><d:unauthenticated/></d:current-user-principal>"))));
  Client c = Make(t, "https://h/");
  EXPECT_EQ(c.FindCurrentUserPrincipal().error().text(), "webdav: unauthenticated");
}

// One failing answer and the text the operation ends with.
struct Failing {
  const char* name;
  const char* operation;  // principal, calendars, query
  http::Response answer;
  std::string error;
};
inline void PrintTo(const Failing& c, std::ostream* os) { *os << c.name; }

class ClientFailure : public ::testing::TestWithParam<Failing> {};

TEST_P(ClientFailure, Text) {
  FakeTransport t;
  t.Push(GetParam().answer);
  Client c = Make(t, "https://h/");
  std::string op = GetParam().operation;
  Error e;
  if (op == "principal") e = c.FindCurrentUserPrincipal().error();
  if (op == "calendars") e = c.FindCalendars("/cal/").error();
  if (op == "query") e = c.QueryCalendar("/cal/work/").error();
  if (op == "delete") e = c.Delete("/cal/work/x");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.text(), GetParam().error);
}

std::string Data(const std::string& text) { return "<cal:calendar-data>" + text + "</cal:calendar-data>"; }

http::Response WithType(int status, std::string body, std::string type) {
  http::Headers h;
  if (!type.empty()) h.push_back({"Content-Type", std::move(type)});
  return Answer(status, std::move(body), std::move(h));
}

const std::string kLong = "  " + std::string(1100, 'x');
const std::string kEventData = Data(kEvent);

const ClientFailure::ParamType kRowsClientFailureRows[] = {
    Failing{"ok_instead_of_multistatus", "principal", Answer(200, "<html/>"),
            "HTTP multi-status request failed: 200 OK"},
    Failing{"server_reason_in_multistatus_failure", "calendars",
            [] {
              auto r = Answer(204);
              r.reason = "Nothing Here";
              return r;
            }(),
            "HTTP multi-status request failed: 204 Nothing Here"},
    Failing{"depth0_two_responses", "principal",
            Xml207(Multistatus(Response("/", "") + Response("/x", ""))),
            "PROPFIND with Depth: 0 returned 2 responses"},
    Failing{"depth0_no_response", "principal", Xml207(Multistatus("")),
            "PROPFIND with Depth: 0 returned 0 responses"},
    Failing{"two_hrefs", "calendars",
            Xml207(Multistatus("<d:response><d:href>/a/</d:href><d:href>/b/</d:href>"
                               "<d:status>HTTP/1.1 200 OK</d:status></d:response>")),
            "webdav: malformed response: expected exactly one href element, got 2"},
    Failing{"no_href", "query", Xml207(Multistatus("<d:response><d:propstat/></d:response>")),
            "webdav: malformed response: expected exactly one href element, got 0"},
    Failing{"error_status_with_description_and_error", "calendars",
            Xml207(Multistatus("<d:response><d:href>/cal/x/</d:href>"
                               "<d:status>HTTP/1.1 403 Go Away</d:status><d:error><d:need-privileges/>"
                               "</d:error><d:responsedescription>no access</d:responsedescription>"
                               "</d:response>")),
            "403 Forbidden: no access (<error xmlns=\"DAV:\"><need-privileges/></error>)"},
    Failing{"error_status_alone", "query",
            Xml207(Multistatus("<d:response><d:href>/x</d:href>"
                               "<d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response>")),
            "507 Insufficient Storage"},
    Failing{"missing_principal", "principal", Xml207(Multistatus(Response("/", "<d:displayname/>"))),
            "property <DAV: current-user-principal>: 404 Not Found: missing property"},
    Failing{"principal_in_403_group", "principal",
            Xml207(Multistatus(Response("/", "<d:current-user-principal/>", "HTTP/1.1 403 Forbidden"))),
            "property <DAV: current-user-principal>: 403 Forbidden"},
    Failing{"missing_resourcetype", "calendars", Xml207(Multistatus(Response("/cal/", ""))),
            "property <DAV: resourcetype>: 404 Not Found: missing property"},
    Failing{"displayname_forbidden", "calendars",
            Xml207(Multistatus(
                "<d:response><d:href>/cal/a/</d:href><d:propstat><d:prop><d:resourcetype><cal:calendar/>"
                "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat>"
                "<d:prop><d:displayname/></d:prop><d:status>HTTP/1.1 401 Unauthorized</d:status>"
                "</d:propstat></d:response>")),
            "property <DAV: displayname>: 401 Unauthorized"},
    Failing{"unquoted_etag", "query",
            Xml207(Multistatus(Response("/a.ics", kEventData + "<d:getetag>abc</d:getetag>"))),
            "property <DAV: getetag>: malformed entity tag \"abc\""},
    Failing{"not_xml", "principal", Answer(207, "<multistatus xmlns=\"DAV:\">"),
            "XML syntax error on line 1: no element found"},
    Failing{"text_plain_over_1024", "principal", WithType(500, kLong, "text/plain; charset=utf-8"),
            "500 Internal Server Error: " + std::string(1022, 'x') + " […]"},
    Failing{"no_content_type_is_text", "delete", WithType(404, "\n gone \n", ""), "404 Not Found: gone"},
    Failing{"text_exactly_1024", "delete", WithType(409, std::string(1024, 'y'), "text/html"),
            "409 Conflict: " + std::string(1024, 'y') + " […]"},
    Failing{"text_1023", "delete", WithType(409, std::string(1023, 'y'), "text/html"),
            "409 Conflict: " + std::string(1023, 'y')},
    Failing{"blank_text_no_detail", "delete", WithType(500, " \r\n ", "text/plain"),
            "500 Internal Server Error"},
    Failing{"other_type_no_detail", "delete", WithType(403, "{\"e\":1}", "application/json"),
            "403 Forbidden"},
    Failing{"xml_error_element", "delete",
            WithType(403, "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"><D:need-privileges>"
                          "<D:resource><D:href>/a&amp;b</D:href></D:resource></D:need-privileges></D:error>",
                     "text/xml"),
            "403 Forbidden: <error xmlns=\"DAV:\"><need-privileges><resource><href>/a&amp;b</href>"
            "</resource></need-privileges></error>"},
    Failing{"xml_body_not_parsing", "delete", WithType(400, "<oops>", "application/xml"),
            "400 Bad Request: XML syntax error on line 1: no element found"},
    Failing{"wrong_credentials", "principal", WithType(401, "Access denied", "text/plain"),
            "401 Unauthorized: Access denied"},
    Failing{"doctype_refused", "principal",
            Xml207("<?xml version=\"1.0\"?>\n<!DOCTYPE m [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                   "<d:multistatus xmlns:d=\"DAV:\">&b;</d:multistatus>"),
            "XML syntax error on line 2: document type declaration not allowed"},
    Failing{"doctype_refused_while_streaming", "query",
            Xml207("<!DOCTYPE multistatus SYSTEM \"http://127.0.0.1:1/x.dtd\">" + Multistatus("")),
            "XML syntax error on line 1: document type declaration not allowed"},
    Failing{"doctype_in_error_detail", "delete",
            WithType(403, "<!DOCTYPE error><error xmlns=\"DAV:\"/>", "text/xml"),
            "403 Forbidden: XML syntax error on line 1: document type declaration not allowed"},
    Failing{"nested_deeper_than_64", "query",
            Xml207(Multistatus("<d:response><d:href>/a.ics</d:href>" + [] {
              std::string deep;
              for (int i = 0; i < 70; ++i) deep += "<d:x>";
              return deep;
            }())),
            "XML syntax error on line 1: elements nested deeper than 64"},
    Failing{"query_root_not_multistatus", "query", Xml207("<d:prop xmlns:d=\"DAV:\"><d:href/></d:prop>"),
            "webdav: expected a multistatus element, got <DAV: prop>"},
    Failing{"query_empty_root_not_multistatus", "query", Xml207("<x/>"),
            "webdav: expected a multistatus element, got < x>"},
    Failing{"query_not_xml", "query", Xml207("<d:multistatus xmlns:d=\"DAV:\"><d:response>"),
            "XML syntax error on line 1: no element found"},
    Failing{"query_ok_instead_of_multistatus", "query", Answer(200, "<html>"),
            "HTTP multi-status request failed: 200 OK"},
    Failing{"unregistered_status_with_detail", "delete", WithType(599, "busy\n", "text/plain"), "599 : busy"},
    Failing{"unregistered_status_alone", "query", Answer(499), "499 "},
    Failing{"unregistered_status_in_response", "query",
            Xml207(Multistatus("<d:response><d:href>/x</d:href>"
                               "<d:status>HTTP/1.1 599 Whatever</d:status></d:response>")),
            "599 "},
    Failing{"server_reason_ignored", "delete",
            [] {
              auto r = Answer(404);
              r.reason = "Nope";
              return r;
            }(),
            "404 Not Found"}};

INSTANTIATE_TEST_SUITE_P(Rows, ClientFailure, ::testing::ValuesIn(kRowsClientFailureRows),
    RowName);

// Objects the query lists but cannot read are still listed, for their path:
// without data, and with the reason; a weak entity tag is listed as none.
TEST(ClientQuery, ListsObjectsItCannotRead) {
  struct Case {
    const char* name;
    std::string props;
    std::string data_error;  // "" when the data was read
    std::string etag;
  } cases[] = {
      {"weak_etag", kEventData + "<d:getetag>W/\"1\"</d:getetag>", "", ""},
      {"missing_calendar_data", "<d:getetag>\"1\"</d:getetag>",
       "property <urn:ietf:params:xml:ns:caldav calendar-data>: 404 Not Found: missing property", "1"},
      {"calendar_data_not_vcalendar", Data("BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n"),
       "ical: invalid toplevel component name: expected \"VCALENDAR\", got \"VCARD\"", ""},
      {"calendar_data_cut", Data("BEGIN:VCALENDAR\r\n"), "EOF", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeTransport t;
    t.Push(Xml207(Multistatus(Response("/cal/work/a.ics", k.props) + Response("/cal/work/b.ics", kEventData))));
    Client c = Make(t, "https://h/");
    Result<std::vector<CalendarObject>> objects = c.QueryCalendar("/cal/work/");
    ASSERT_TRUE(objects.ok()) << objects.error().text();
    ASSERT_EQ(objects.value().size(), 2u);
    const CalendarObject& a = objects.value()[0];
    EXPECT_EQ(a.path, "/cal/work/a.ics");
    EXPECT_EQ(a.etag, k.etag);
    EXPECT_EQ(a.data_error.text(), k.data_error);
    EXPECT_EQ(a.data == nullptr, !k.data_error.empty());
    EXPECT_TRUE(objects.value()[1].data);
  }
}

TEST(ClientDelete, RequestAndSuccess) {
  FakeTransport t;
  t.Push(Answer(204));
  t.Push(Answer(200, "ignored body"));
  Client c = Make(t, "https://h/dav/");
  EXPECT_TRUE(c.Delete("/dav/cal/a.ics").ok());
  EXPECT_TRUE(c.Delete("/dav/cal/b.ics").ok());
  ASSERT_EQ(t.requests.size(), 2u);
  EXPECT_EQ(t.requests[0].method, "DELETE");
  EXPECT_EQ(t.requests[0].url, "https://h/dav/cal/a.ics");
  EXPECT_TRUE(t.requests[0].body.empty());
  EXPECT_TRUE(t.requests[0].headers.empty());
}

TEST(ClientDelete, ConditionalOnTheListedTag) {
  struct Case {
    const char* name;
    std::string tag;
    std::string if_match;
  } cases[] = {
      {"no_tag_no_condition", "", ""},
      {"the_listed_version", "abc-1", "\"abc-1\""},
      {"backslashes_go_back_unchanged", "a\\b\\", "\"a\\b\\\""},
      {"a_quote_cannot_travel", "a\"b", ""},
      {"a_control_byte_cannot_travel", "a\tb", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeTransport fake;
    fake.Push(Answer(412));
    Client c = Make(fake, "https://h/");
    int status = -1;
    EXPECT_EQ(c.Delete("/cal/x.ics", k.tag, &status).text(), "412 Precondition Failed");
    EXPECT_EQ(status, 412);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(http::GetHeader(fake.requests[0].headers, "If-Match"), k.if_match);
  }
}

TEST(ClientDelete, TransportFailureKeepsItsText) {
  FakeTransport t;
  t.Push(http::RequestError("DELETE", "https://h/x", "connection refused"));
  Client c = Make(t, "https://h/");
  EXPECT_EQ(c.Delete("/x").text(), "Delete \"https://h/x\": connection refused");
}

class ClientPut : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cal = ical::Decode(std::string_view(kEvent));
    ASSERT_TRUE(cal.ok()) << cal.error().text();
    calendar = cal.value();
  }
  std::shared_ptr<ical::Component> calendar;
  FakeTransport t;
};

TEST_F(ClientPut, RequestAndAnswerHeaders) {
  t.Push(Answer(201, "", {{"Location", "https://h/cal/work/moved%20here.ics"},
                          {"ETag", "W/\"v1\""},
                          {"Content-Length", "ten"},
                          {"Last-Modified", "today"}}));
  Client c = Make(t, "https://h/");
  Result<std::string> o = c.Put("/cal/work/run0", *calendar);
  // Only the Location is read: the other headers are no part of the result,
  // malformed or not.
  ASSERT_TRUE(o.ok()) << o.error().text();
  EXPECT_EQ(o.value(), "/cal/work/moved here.ics");

  ASSERT_EQ(t.requests.size(), 1u);
  const http::Request& r = t.requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.url, "https://h/cal/work/run0");
  Result<std::string> encoded = ical::Encode(*calendar);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(r.body, encoded.value());
  EXPECT_EQ(http::GetHeader(r.headers, "Content-Type"), "text/calendar");
  EXPECT_EQ(http::GetHeader(r.headers, "Content-Length"), std::to_string(encoded.value().size()));
  EXPECT_EQ(http::GetHeader(r.headers, "If-Match"), "");
  EXPECT_EQ(http::GetHeader(r.headers, "If-None-Match"), "");
  EXPECT_EQ(http::GetHeader(r.headers, "Depth"), "");
}

TEST_F(ClientPut, WithoutHeadersThePathIsTheRequested) {
  t.Push(Answer(204));
  Client c = Make(t, "https://h/");
  Result<std::string> o = c.Put("/cal/work/run1", *calendar);
  ASSERT_TRUE(o.ok()) << o.error().text();
  EXPECT_EQ(o.value(), "/cal/work/run1");
}

TEST_F(ClientPut, Failures) {
  struct Case {
    http::Response answer;
    std::string error;
  } cases[] = {
      {Answer(201, "", {{"Location", "http://h/%zz"}}), "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {WithType(403, "read only", "text/plain"), "403 Forbidden: read only"},
      {Answer(412), "412 Precondition Failed"},
  };
  for (const Case& k : cases) {
    FakeTransport fake;
    fake.Push(k.answer);
    Client c = Make(fake, "https://h/");
    EXPECT_EQ(c.Put("/cal/x", *calendar).error().text(), k.error);
  }
}

TEST_F(ClientPut, Conditions) {
  struct Case {
    const char* name;
    PutCondition condition;
    std::string if_match, if_none_match;
    std::string server = "https://h/";
  } cases[] = {
      {"none", {}, "", ""},
      {"replace_the_listed_version", {.if_match = "abc-1", .if_none_match = false}, "\"abc-1\"", ""},
      {"create_only", {.if_match = "", .if_none_match = true}, "", "*"},
      {"tag_that_cannot_travel_is_not_sent", {.if_match = "a\"b", .if_none_match = false}, "", ""},
      {"tag_with_a_space_goes_back_as_listed", {.if_match = "a b", .if_none_match = false}, "\"a b\"", ""},
      {"tag_with_a_backslash_goes_back_unchanged", {.if_match = "W\\x41", .if_none_match = false},
       "\"W\\x41\"", ""},
      {"tag_with_a_control_byte_is_not_sent", {.if_match = "a\x7f", .if_none_match = false}, "", ""},
      // Google's CalDAV API takes If-Match and no other If-* header.
      {"google_creates_without_precondition", {.if_match = "", .if_none_match = true}, "", "",
       "https://apidata.googleusercontent.com/caldav/v2/me%40example.com/user"},
      {"google_by_path", {.if_match = "", .if_none_match = true}, "", "", "http://127.0.0.1:8080/caldav/v2/x/user"},
      {"google_replaces_with_if_match", {.if_match = "63", .if_none_match = false}, "\"63\"", "",
       "https://APIDATA.googleusercontent.com/caldav/v2/x/events/"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeTransport fake;
    fake.Push(Answer(204));
    Client c = Make(fake, k.server);
    int status = -1;
    ASSERT_TRUE(c.Put("/cal/x.ics", *calendar, k.condition, &status).ok());
    EXPECT_EQ(status, 204);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(http::GetHeader(fake.requests[0].headers, "If-Match"), k.if_match);
    EXPECT_EQ(http::GetHeader(fake.requests[0].headers, "If-None-Match"), k.if_none_match);
  }
}

TEST_F(ClientPut, StatusOfARefusalAndOfNoAnswer) {
  t.Push(Answer(412));
  t.Push(http::RequestError("PUT", "https://h/x", "connection refused"));
  Client c = Make(t, "https://h/");
  int status = -1;
  EXPECT_EQ(c.Put("/x", *calendar, {.if_match = "1", .if_none_match = false}, &status).error().text(),
            "412 Precondition Failed");
  EXPECT_EQ(status, 412);
  EXPECT_FALSE(c.Put("/x", *calendar, {}, &status).ok());
  EXPECT_EQ(status, 0);
}

TEST_F(ClientPut, WriterRefusalSendsNothing) {
  auto bad = ical::Component::Make("VCALENDAR");
  Client c = Make(t, "https://h/");
  EXPECT_EQ(c.Put("/cal/x", *bad).error().text(), "ical: failed to encode VCALENDAR: calendar is empty");
  EXPECT_TRUE(t.requests.empty());
}

// An entity tag is the bytes between its quotes: no escapes.
TEST(EntityTag, BytesBetweenTheQuotes) {
  struct Case {
    std::string text;
    std::string value;
  } good[] = {
      {"\"abc\"", "abc"},
      {"\"\"", ""},
      {"\"a\\b\"", "a\\b"},
      {"\"a\\\"", "a\\"},
      {"\"\\\\\"", "\\\\"},
      {"\"\\u00e9\\x41\\101\\n\"", "\\u00e9\\x41\\101\\n"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"\"a b\"", "a b"},
      {"\"1797566027-0-0\"", "1797566027-0-0"},
  };
  for (const Case& k : good) {
    Result<std::string> tag = ParseEntityTag(k.text);
    ASSERT_TRUE(tag.ok()) << k.text << ": " << tag.error().text();
    EXPECT_EQ(tag.value(), k.value) << k.text;
  }
  const std::string bad[] = {
      "W/\"abc\"", "abc", "\"abc", "\"", "", "\"a\"b\"", "\"a\\\"b\"", "'a'",
      "\"a\tb\"", "\"a\nb\"", "\"a\rb\"", std::string("\"a\0b\"", 5), "\"\x7f\"", "\"\x1f\"",
  };
  for (const std::string& text : bad) {
    Result<std::string> tag = ParseEntityTag(text);
    ASSERT_FALSE(tag.ok()) << text;
    EXPECT_EQ(tag.error().text(), Errorf("malformed entity tag %q", text).text());
  }
}

TEST(ClientSync, ChangesSinceAToken) {
  FakeTransport t;
  t.On("REPORT", "https://h/cal/",
       Xml207("<d:multistatus xmlns:d=\"DAV:\">"
              "<d:response><d:href>/cal/a%20b.ics</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
              "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
              "<d:response><d:href>/cal/gone.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
              "<d:response><d:href>/cal/</d:href><d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response>"
              "<d:sync-token> t2 </d:sync-token></d:multistatus>"));
  Result<Client> c = Client::Create(t, "https://h/");
  ASSERT_TRUE(c.ok());
  Result<Changes> changes = c.value().ChangesSince("/cal/", "t<1>");
  ASSERT_TRUE(changes.ok()) << changes.error().text();
  EXPECT_EQ(changes.value().paths, (std::vector<std::string>{"/cal/a b.ics", "/cal/gone.ics"}));
  EXPECT_TRUE(changes.value().truncated);
  EXPECT_EQ(changes.value().token, "t2");
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_EQ(t.requests[0].body,
            kXmlDecl + "<sync-collection xmlns=\"DAV:\"><sync-token xmlns=\"DAV:\">t&lt;1&gt;</sync-token>"
                       "<sync-level>1</sync-level><prop><getetag/></prop></sync-collection>");

  FakeTransport refused;
  refused.On("REPORT", "https://h/cal/", Answer(403, "<d:error xmlns:d=\"DAV:\"><d:valid-sync-token/></d:error>",
                                                {{"Content-Type", "application/xml"}}));
  Result<Client> r = Client::Create(refused, "https://h/");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().ChangesSince("/cal/", "old").ok());
}

TEST(ClientProperties, AskedWithTheListingAndOnTheirOwn) {
  FakeTransport t;
  const std::vector<PropertyName> also = {{"DAV:", "sync-token"}, {"urn:x", "run"}};
  t.On("PROPFIND", "https://h/home/",
       Xml207(Multistatus(
           Response("/home/", "<d:resourcetype><d:collection/></d:resourcetype>") +
           "<d:response><d:href>/home/work/</d:href><d:propstat><d:prop>"
           "<d:resourcetype><d:collection/><cal:calendar/></d:resourcetype><d:displayname>Work</d:displayname>"
           "<d:sync-token>s1</d:sync-token></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
           "<d:propstat><d:prop><run xmlns=\"urn:x\"/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
           "</d:propstat></d:response>")));
  Result<Client> c = Client::Create(t, "https://h/");
  ASSERT_TRUE(c.ok());
  Result<std::vector<CalendarEntry>> calendars = c.value().FindCalendars("/home/", also);
  ASSERT_TRUE(calendars.ok()) << calendars.error().text();
  ASSERT_EQ(calendars.value().size(), 1u);
  EXPECT_EQ(calendars.value()[0].also, (PropertyValues{"s1", std::nullopt}));
  EXPECT_EQ(t.requests[0].body, kXmlDecl + "<propfind xmlns=\"DAV:\"><prop><resourcetype/><displayname/>"
                                           "<sync-token xmlns=\"DAV:\"/><run xmlns=\"urn:x\"/></prop></propfind>");

  // Cyrus answers a property of another namespace in DAV:'s.
  FakeTransport cyrus;
  cyrus.On("PROPFIND", "https://h/cal/",
           Xml207(Multistatus(Response("/cal/", "<d:run><![CDATA[1 x]]></d:run>"))));
  Result<Client> c2 = Client::Create(cyrus, "https://h/");
  ASSERT_TRUE(c2.ok());
  Result<PropertyValues> values = c2.value().ReadProperties("/cal/", also);
  ASSERT_TRUE(values.ok()) << values.error().text();
  EXPECT_EQ(values.value(), (PropertyValues{std::nullopt, "1 x"}));
}

TEST(ClientProperties, APatchSucceedsOnlyWhereTheServerSaysItDid) {
  const std::string run = "<run xmlns=\"urn:x\"/>";
  struct Case {
    std::string name;
    http::Response answer;
    std::string want;  // "" for success
  };
  const std::vector<Case> cases = {
      {"200 inside", Xml207(Multistatus(Response("/cal/", run))), ""},
      {"403 inside", Xml207(Multistatus(Response("/cal/", run, "HTTP/1.1 403 Forbidden"))), "PROPPATCH: 403 Forbidden"},
      {"404 inside", Xml207(Multistatus(Response("/cal/", run, "HTTP/1.1 404 Not Found"))), "PROPPATCH: 404 Not Found"},
      // Cyrus names it in the DAV: namespace.
      {"200 inside, as DAV:run", Xml207(Multistatus(Response("/cal/", "<d:run/>"))), ""},
      {"403 inside, as DAV:run", Xml207(Multistatus(Response("/cal/", "<d:run/>", "HTTP/1.1 403 Forbidden"))),
       "PROPPATCH: 403 Forbidden"},
      {"other property only", Xml207(Multistatus(Response("/cal/", "<d:displayname/>"))),
       "PROPPATCH: no status for the property"},
      {"plain 200", Answer(200), ""},
      {"405", Answer(405), "PROPPATCH: 405 Method Not Allowed"},
  };
  for (const Case& c : cases) {
    FakeTransport t;
    t.On("PROPPATCH", "https://h/cal/", c.answer);
    Result<Client> client = Client::Create(t, "https://h/");
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.value().SetProperty("/cal/", {"urn:x", "run"}, "a<b & c").text(), c.want) << c.name;
    ASSERT_EQ(t.requests.size(), 1u);
    EXPECT_EQ(t.requests[0].body, kXmlDecl + "<propertyupdate xmlns=\"DAV:\"><set><prop><run xmlns=\"urn:x\">"
                                             "a&lt;b &amp; c</run></prop></set></propertyupdate>");
  }
}

}  // namespace
}  // namespace ferrow::caldav
