/*
 * Speaks CalDAV and WebDAV to one server over an http::Transport. Each public method builds an XML
 * or iCalendar body, resolves its path against the server URL held in server_, sends it, and turns
 * the answer into results. Discovery runs in order: FindCurrentUserPrincipal, then
 * FindCalendarHomeSet with the href it returned, then FindCalendars with the home's href.
 * Multistatus answers are parsed whole by ReadMultistatus, except in QueryCalendar, which streams
 * the body into a MultistatusReader and hands each decoded object to a sink. PUT and DELETE come
 * in blocking and Start forms that share the same request builders and answer readers.
 */
#include "platform/caldav/client.h"

#include <algorithm>

#include "platform/caldav/entity_tag.h"
#include "platform/caldav/multistatus.h"
#include "platform/caldav/xml.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace ferrow::caldav {
namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kXmlContentType = "text/xml; charset=\"utf-8\"";

// The request bodies. The calendar-data element of the query is empty, which
// asks for whole calendar objects (a bare <comp name="VCALENDAR"/> inside it
// would ask for a VCALENDAR with no properties and no components).
constexpr std::string_view kPrincipalBody =
    "<propfind xmlns=\"DAV:\"><prop><current-user-principal/></prop></propfind>";
constexpr std::string_view kHomeSetBody =
    "<propfind xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
    "<prop><C:calendar-home-set/></prop></propfind>";
constexpr std::string_view kCalendarsBody =
    "<propfind xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><prop>"
    "<resourcetype/><displayname/></prop></propfind>";
// The filter matches only VCALENDAR objects that contain a VEVENT, so objects holding only other
// components are not returned.
constexpr std::string_view kQueryBody =
    "<C:calendar-query xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
    "<prop><C:calendar-data/><getetag/></prop>"
    "<C:filter><C:comp-filter name=\"VCALENDAR\"><C:comp-filter name=\"VEVENT\"/></C:comp-filter></C:filter>"
    "</C:calendar-query>";

// A path cleaned like a file path: repeated "/" collapsed, "." and ".."
// resolved, no trailing "/" (but "/" itself). The path is rooted.
std::string CleanPath(std::string_view path) {
  // Each piece between slashes is pushed, or pops the last one for "..", so "a//b/./../c" gives
  // "/a/c"; a ".." at the root is dropped and never climbs above it.
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // The loop also runs when pos equals the size, so the piece after the last slash is taken; pos
  // then steps past the end and the loop stops.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  // An empty input, or one made only of slashes, dots and "..", yields "/".
  return out.empty() ? "/" : out;
}

// Whether a request path is an absolute http or https URL.
bool IsAbsoluteHttp(std::string_view path) {
  const std::string lower = ToLower(path.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// An href as the client passes it on: its path, or, when it names another
// origin than server's, the absolute URL (without user information, query
// or fragment).
std::string HrefOf(const url::Url& target, const url::Url& server) {
  if ((target.scheme == "http" || target.scheme == "https") && !target.host.empty() &&
      http::Origin(target) != http::Origin(server)) {
    url::Url absolute;
    absolute.scheme = target.scheme;
    absolute.host = target.host;
    absolute.path = target.path.empty() ? "/" : target.path;
    return absolute.String();
  }
  return target.path;
}

// The href inside a property such as current-user-principal (see HrefOf).
Result<std::string> HrefPath(const XmlNode& prop, std::string_view ns, std::string_view name,
                             const url::Url& server) {
  // A missing href is reported as an error on the named property. The href's text is trimmed
  // before parsing, so whitespace around it does not break the URL.
  const XmlNode* href = prop.Child(kDav, "href");
  if (href == nullptr) return PropError(ns, name, Error::Of("missing href element"));
  Result<url::Url> u = url::Parse(Trim(href->Text()));
  if (!u.ok()) return u.error();
  return HrefOf(u.value(), server);
}

}  // namespace

// This is false for one named host and for any server path starting with "/caldav/v2/". PutRequest
// then leaves out If-None-Match: * even when the condition asks for it.
bool TakesIfNoneMatch(const url::Url& server) {
  return !EqualFold(server.Hostname(), "apidata.googleusercontent.com") && server.path.rfind("/caldav/v2/", 0) != 0;
}

Result<Client> Client::Create(http::Transport& transport, std::string server_url) {
  Result<url::Url> u = url::Parse(server_url);
  if (!u.ok()) return u.error();
  url::Url server = std::move(u).value();
  // A server URL without a path gets "/". Its raw_path is cleared alongside so it cannot disagree
  // with the new path.
  if (server.path.empty()) {
    server.path = "/";
    server.raw_path.clear();
  }
  return Client(transport, std::move(server));
}

// Only scheme and host change. The server path stays, so relative request paths still resolve
// under it on the new origin.
void Client::MoveTo(const url::Url& to) {
  server_.scheme = to.scheme;
  server_.host = to.host;
}

// An absolute http(s) path is kept as given, minus user name and password; one that fails to parse
// falls through to the relative branch. A path starting with "/" is used on the server's scheme
// and host. Any other path is joined to the server path and cleaned, so "cal/../x" under "/dav"
// gives "/dav/x".
std::string Client::ResolveUrl(std::string_view path) const {
  if (IsAbsoluteHttp(path)) {
    Result<url::Url> absolute = url::Parse(path);
    if (absolute.ok()) {
      absolute.value().has_user = absolute.value().has_password = false;
      absolute.value().username.clear();
      absolute.value().password.clear();
      return absolute.value().String();
    }
  }
  url::Url u;
  u.scheme = server_.scheme;
  u.host = server_.host;
  // A rooted path is not cleaned, so its dot segments are sent as they are.
  if (!path.empty() && path.front() == '/') {
    u.path = std::string(path);
  } else {
    u.path = CleanPath(server_.path + "/" + std::string(path));
  }
  return u.String();
}

http::Request Client::Request(std::string method, std::string_view path, http::Headers headers, std::string body,
                              http::BodySink body_sink) const {
  http::Request request;
  request.method = std::move(method);
  request.url = ResolveUrl(path);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.body_sink = std::move(body_sink);
  return request;
}

Result<http::Response> Client::Send(std::string method, std::string_view path, http::Headers headers,
                                    std::string body, http::BodySink body_sink) {
  http::Request request = Request(std::move(method), path, std::move(headers), std::move(body), std::move(body_sink));
  // The caller that passes the body on learns itself where it broke off.
  if (request.body_sink) return transport_->Do(request);
  // Without a sink, the answer passes through http::Whole before the caller parses it.
  return http::Whole(transport_->Do(request));
}

namespace {

http::Headers XmlHeaders(std::string_view depth) {
  // Every PROPFIND, PROPPATCH and REPORT here sends these two headers. Depth "0" targets the
  // resource alone; "1" targets it and its direct members.
  return {{"Content-Type", std::string(kXmlContentType)}, {"Depth", std::string(depth)}};
}

std::string XmlBody(std::string_view element) { return std::string(kXmlDeclaration) + std::string(element); }

// The one response of a Depth-0 PROPFIND.
Result<DavResponse> OnlyResponse(Result<Multistatus>& ms) {
  // A parse error comes first. After that, any count but one fails, zero included, so a server
  // that lists members on a Depth-0 request is rejected.
  if (!ms.ok()) return ms.error();
  if (ms.value().responses.size() != 1) {
    return Errorf("PROPFIND with Depth: 0 returned %d responses", ms.value().responses.size());
  }
  return ms.value().responses[0];
}

}  // namespace

Result<std::string> Client::FindCurrentUserPrincipal() {
  // The empty path resolves to the server URL's own path with any trailing slash dropped, so
  // "/dav/" is sent as "/dav".
  Result<http::Response> answer = Send("PROPFIND", "", XmlHeaders("0"), XmlBody(kPrincipalBody));
  if (!answer.ok()) return answer.error();
  Result<Multistatus> ms = ReadMultistatus(answer.value());
  Result<DavResponse> response = OnlyResponse(ms);
  if (!response.ok()) return response.error();
  PropRead prop = ReadProp(response.value(), kDav, "current-user-principal");
  if (!prop.error.ok()) return prop.error;
  // An unauthenticated element in place of an href is reported as such, before HrefPath would fail
  // on the missing href.
  if (prop.value->Child(kDav, "unauthenticated") != nullptr) return Error::Of("webdav: unauthenticated");
  return HrefPath(*prop.value, kDav, "current-user-principal", server_);
}

Result<std::string> Client::FindCalendarHomeSet(std::string_view principal) {
  Result<http::Response> answer = Send("PROPFIND", principal, XmlHeaders("0"), XmlBody(kHomeSetBody));
  if (!answer.ok()) return answer.error();
  Result<Multistatus> ms = ReadMultistatus(answer.value());
  Result<DavResponse> response = OnlyResponse(ms);
  if (!response.ok()) return response.error();
  PropRead prop = ReadProp(response.value(), kCalDav, "calendar-home-set");
  if (!prop.error.ok()) return prop.error;
  return HrefPath(*prop.value, kCalDav, "calendar-home-set", server_);
}

namespace {

// A PROPFIND body asking for the named properties after the fixed ones
// (given as XML already, in the DAV: namespace).
std::string PropfindBody(std::string_view fixed, const std::vector<PropertyName>& names) {
  // The fixed text is spliced in verbatim, while each requested name is built as an element and
  // written by WriteXml. With no names and empty fixed text, the prop element is empty.
  std::string body = std::string(kXmlDeclaration) + "<propfind xmlns=\"DAV:\"><prop>" + std::string(fixed);
  for (const PropertyName& name : names) {
    XmlNode element;
    element.ns = name.ns;
    element.name = name.name;
    body += WriteXml(element);
  }
  return body + "</prop></propfind>";
}

// The values of the named properties in one response; a property the
// server lacks (or will not show) is none.
PropertyValues ReadValues(const DavResponse& response, const std::vector<PropertyName>& names) {
  PropertyValues values;
  values.reserve(names.size());
  for (const PropertyName& name : names) {
    PropRead read = ReadProp(response, name.ns, name.name);
    if (!read.value && name.ns != kDav) {
      // Cyrus (3.6) answers a property of a namespace it does not know, kept
      // by a PROPPATCH, in the DAV: namespace.
      PropRead dav = ReadProp(response, kDav, name.name);
      if (dav.value) read = dav;
    }
    // The result has one entry per name, in the same order. An absent property is nullopt, while a
    // present one holds its text, which may be empty.
    values.push_back(read.value ? std::optional<std::string>(read.value->Text()) : std::nullopt);
  }
  return values;
}

}  // namespace

Result<std::vector<CalendarEntry>> Client::FindCalendars(std::string_view home, const std::vector<PropertyName>& also) {
  // With no extra names, the fixed body is used. Otherwise PropfindBody asks for the same two
  // properties followed by the extra ones.
  const std::string body =
      also.empty() ? XmlBody(kCalendarsBody) : PropfindBody("<resourcetype/><displayname/>", also);
  Result<http::Response> answer = Send("PROPFIND", home, XmlHeaders("1"), body);
  if (!answer.ok()) return answer.error();
  Result<Multistatus> ms = ReadMultistatus(answer.value());
  if (!ms.ok()) return ms.error();
  std::vector<CalendarEntry> calendars;
  for (const DavResponse& response : ms.value().responses) {
    Result<std::string> path = response.Path();
    if (!path.ok()) return path.error();
    // A response whose resourcetype cannot be read fails the whole listing. One without a calendar
    // child, such as the home itself, is skipped.
    PropRead type = ReadProp(response, kDav, "resourcetype");
    if (!type.error.ok()) return type.error;
    if (type.value->Child(kCalDav, "calendar") == nullptr) continue;

    CalendarEntry entry;
    entry.path = std::move(path.value());
    // When the first listed href parses as absolute, HrefOf keeps it absolute only for another
    // origin, so calendars on the server reduce to their paths.
    if (Result<url::Url> u = url::Parse(response.hrefs[0]); u.ok() && u.value().IsAbs()) {
      entry.path = HrefOf(u.value(), server_);
    }
    PropRead name = ReadProp(response, kDav, "displayname");
    // A missing displayname is allowed and leaves display_name unset; any other error on it fails
    // the listing.
    if (!name.error.ok() && !name.missing) return name.error;
    if (name.value) entry.display_name = name.value->Text();
    entry.also = ReadValues(response, also);
    calendars.push_back(std::move(entry));
  }
  return calendars;
}

Result<PropertyValues> Client::ReadProperties(std::string_view path, const std::vector<PropertyName>& names) {
  // Only the requested names are asked for, at Depth 0, so the returned values line up with names.
  Result<http::Response> answer = Send("PROPFIND", path, XmlHeaders("0"), PropfindBody("", names));
  if (!answer.ok()) return answer.error();
  Result<Multistatus> ms = ReadMultistatus(answer.value());
  Result<DavResponse> response = OnlyResponse(ms);
  if (!response.ok()) return response.error();
  return ReadValues(response.value(), names);
}

namespace {

// A PROPPATCH's answer for the one property it names: success only for a
// 2xx of that property (or a plain 2xx answer without a body).
Error PatchAnswer(const Result<http::Response>& answer, const PropertyName& name) {
  if (!answer.ok()) return answer.error();
  const http::Response& r = answer.value();
  // A 2xx other than 207 counts as success without looking at the body. Any non-2xx becomes an
  // error carrying ResponseError's text.
  if (r.status != 207) {
    if (r.status >= 200 && r.status <= 299) return Error();
    return Errorf("PROPPATCH: %s", ResponseError(r));
  }
  Result<Multistatus> ms = ReadMultistatus(r);
  if (!ms.ok()) return ms.error();
  for (const DavResponse& response : ms.value().responses) {
    // A response-level status, when present (non-zero) and outside 2xx, fails the patch before its
    // propstats are checked.
    if (response.code != 0 && (response.code < 200 || response.code > 299)) {
      return Errorf("PROPPATCH: %s", StatusText(response.code));
    }
    for (const PropStat& ps : response.propstats) {
      // Cyrus (3.6) may name a property of a namespace it does not know in
      // the DAV: namespace, as it does when it reads one back.
      if (!ps.prop || (!ps.prop->Child(name.ns, name.name) && !ps.prop->Child(kDav, name.name))) continue;
      if (ps.code >= 200 && ps.code <= 299) return Error();
      return Errorf("PROPPATCH: %s", StatusText(ps.code));
    }
  }
  // A 207 that never names the property counts as a failure, not a success.
  return Error::Of("PROPPATCH: no status for the property");
}

std::string PatchBody(std::string_view action, const PropertyName& name, std::optional<std::string_view> value) {
  XmlNode element;
  element.ns = name.ns;
  element.name = name.name;
  // With a value, the element gets it as a text child. Without one, as for remove, the element is
  // written empty.
  if (value) {
    XmlNode text;
    text.is_text = true;
    text.text = std::string(*value);
    element.children.push_back(std::move(text));
  }
  return std::string(kXmlDeclaration) + "<propertyupdate xmlns=\"DAV:\"><" + std::string(action) + "><prop>" +
         WriteXml(element) + "</prop></" + std::string(action) + "></propertyupdate>";
}

}  // namespace

Error Client::SetProperty(std::string_view path, const PropertyName& name, std::string_view value) {
  return PatchAnswer(Send("PROPPATCH", path, XmlHeaders("0"), PatchBody("set", name, value)), name);
}

Error Client::RemoveProperty(std::string_view path, const PropertyName& name) {
  return PatchAnswer(Send("PROPPATCH", path, XmlHeaders("0"), PatchBody("remove", name, std::nullopt)), name);
}

Result<Changes> Client::ChangesSince(std::string_view collection, std::string_view token) {
  XmlNode element;
  element.ns = std::string(kDav);
  element.name = "sync-token";
  // The token goes in as a text child built as a node, so WriteXml writes it inside sync-token.
  element.children.push_back(XmlNode());
  element.children.back().is_text = true;
  element.children.back().text = std::string(token);
  const std::string body = std::string(kXmlDeclaration) + "<sync-collection xmlns=\"DAV:\">" + WriteXml(element) +
                           "<sync-level>1</sync-level><prop><getetag/></prop></sync-collection>";
  Result<http::Response> answer = Send("REPORT", collection, XmlHeaders("1"), body);
  if (!answer.ok()) return answer.error();
  Result<Multistatus> ms = ReadMultistatus(answer.value());
  if (!ms.ok()) return ms.error();
  Changes changes;
  // The new token is read from the multistatus root and trimmed; if the root has none,
  // changes.token stays empty.
  if (const XmlNode* now = ms.value().root->Child(kDav, "sync-token")) changes.token = std::string(Trim(now->Text()));
  // The collection's own path comes from the resolved URL, so a relative argument still matches
  // the rooted href the server lists for it. If resolving fails, the argument itself is cleaned.
  Result<url::Url> resolved = url::Parse(ResolveUrl(collection));
  const std::string self = CleanPath(resolved.ok() ? resolved.value().path : std::string(collection));
  for (const DavResponse& response : ms.value().responses) {
    Result<std::string> path = response.HrefPath();
    if (!path.ok()) return path.error();
    // Both sides are cleaned, so "/cal/" matches "/cal". Every other href, whatever its status,
    // goes into paths as the server wrote it.
    if (CleanPath(path.value()) == self) {
      // The collection itself: a 507 says the answer is not whole.
      if (response.code == 507) changes.truncated = true;
      continue;
    }
    changes.paths.push_back(std::move(path.value()));
  }
  return changes;
}

namespace {

// The calendar object of one response of a calendar-query answer.
Result<CalendarObject> ReadObject(const DavResponse& response) {
  CalendarObject object;
  Result<std::string> path = response.Path();
  if (!path.ok()) return path.error();
  object.path = std::move(path.value());

  PropRead data = ReadProp(response, kCalDav, "calendar-data");
  // Calendar data that cannot be read or decoded is kept in data_error rather than failing
  // ReadObject, so the object still reaches the caller.
  if (!data.error.ok()) {
    object.data_error = data.error;
  } else {
    Result<std::shared_ptr<ical::Component>> calendar =
        ical::Decode(std::make_shared<const std::string>(data.value->Text()), nullptr, "VTIMEZONE");
    if (calendar.ok()) {
      object.data = std::move(calendar.value());
    } else {
      object.data_error = calendar.error();
    }
  }

  PropRead etag = ReadProp(response, kDav, "getetag");
  if (!etag.error.ok() && !etag.missing) return etag.error;
  // A weak tag (starting "W/") leaves etag empty. A strong tag that fails to parse fails the whole
  // object.
  if (etag.value && !Trim(etag.value->Text()).starts_with("W/")) {
    Result<std::string> tag = ParseEntityTag(Trim(etag.value->Text()));
    if (!tag.ok()) return PropError(kDav, "getetag", tag.error());
    object.etag = std::move(tag.value());
  }
  return object;
}

}  // namespace

Result<std::vector<CalendarObject>> Client::QueryCalendar(std::string_view calendar_path) {
  std::vector<CalendarObject> objects;
  // The collecting sink never returns an error, so this stops only on a failure of the request,
  // the reader or ReadObject.
  Error e = QueryCalendar(calendar_path, [&objects](CalendarObject object) {
    objects.push_back(std::move(object));
    return Error();
  });
  if (!e.ok()) return e;
  return objects;
}

Error Client::QueryCalendar(std::string_view calendar_path, const ObjectSink& sink) {
  // Each response the reader completes is turned into an object and given to the sink. An error
  // from either is returned through Feed to the body sink.
  MultistatusReader reader([&sink](const DavResponse& response) -> Error {
    Result<CalendarObject> object = ReadObject(response);
    if (!object.ok()) return object.error();
    return sink(std::move(object.value()));
  });
  Error read_error;  // the reader's, as it is, not as the transport words it
  Result<http::Response> answer =
      Send("REPORT", calendar_path, XmlHeaders("1"), XmlBody(kQueryBody), [&](std::string_view piece) {
        read_error = reader.Feed(piece);
        return read_error;
      });
  if (!answer.ok()) return answer.error();
  const http::Response& response = answer.value();
  // A body error that the reader did not cause is returned as the transport reports it. One that
  // the reader caused is returned further down in the reader's own words.
  if (!response.body_error.ok() && read_error.ok()) return response.body_error;
  // The reader only sees a 2xx body: one that is no 207 fails for that,
  // whatever the reader made of it.
  if (Error e = MultistatusStatusError(response); !e.ok()) return e;
  if (!read_error.ok()) return read_error;
  // Only when the status and every piece were fine does Finish give the result.
  return reader.Finish();
}

namespace {

// What a DELETE's answer means; status, when given, receives its status code
// (0 when no answer came).
Error DeleteAnswer(const Result<http::Response>& answer, int* status) {
  // status is zeroed first, so a transport failure leaves 0 rather than a stale value.
  if (status) *status = 0;
  if (!answer.ok()) return answer.error();
  if (status) *status = answer.value().status;
  if (answer.value().status < 200 || answer.value().status > 299) return ResponseError(answer.value());
  return Error();
}

// The If-Match header of a conditional request, when the tag can travel as
// it was listed.
void AddIfMatch(std::string_view tag, http::Headers& headers) {
  // An empty tag, or one that IsEntityTagValue rejects, adds no header, and the request goes out
  // without If-Match. A tag abc is sent quoted, as "abc".
  if (!tag.empty() && IsEntityTagValue(tag)) headers.push_back({"If-Match", "\"" + std::string(tag) + "\""});
}

// What a PUT's answer means: the written object's path.
Result<std::string> PutAnswer(const Result<http::Response>& answer, std::string_view path, int* status) {
  if (!answer.ok()) return answer.error();
  const http::Response& r = answer.value();
  // status is set only when an answer came; Put and StartPut zero it beforehand.
  if (status) *status = r.status;
  if (r.status < 200 || r.status > 299) return ResponseError(r);

  // With no Location header, the given path is the written one. Otherwise only the path of
  // Location is kept, and an unparsable Location fails the call even after a 2xx.
  const std::string_view location = http::GetHeader(r.headers, "Location");
  if (location.empty()) return std::string(path);
  Result<url::Url> u = url::Parse(location);
  if (!u.ok()) return u.error();
  return std::move(u).value().path;
}

}  // namespace

http::Request Client::DeleteRequest(std::string_view path, std::string_view if_match) const {
  http::Headers headers;
  AddIfMatch(if_match, headers);
  return Request("DELETE", path, std::move(headers), "");
}

Error Client::Delete(std::string_view path, std::string_view if_match, int* status) {
  return DeleteAnswer(http::Whole(transport_->Do(DeleteRequest(path, if_match))), status);
}

Result<http::Request> Client::PutRequest(std::string_view path, const ical::Component& calendar,
                                         const PutCondition& condition) const {
  Result<std::string> text = ical::Encode(calendar);
  if (!text.ok()) return text.error();
  // Content-Length is the byte count of the encoded text.
  http::Headers headers = {{"Content-Type", "text/calendar"},
                           {"Content-Length", std::to_string(text.value().size())}};
  AddIfMatch(condition.if_match, headers);
  // If-None-Match: * asks the server to refuse the PUT when the object already exists. It is left
  // out for servers that TakesIfNoneMatch rejects.
  if (condition.if_none_match && TakesIfNoneMatch(server_)) headers.push_back({"If-None-Match", "*"});
  return Request("PUT", path, std::move(headers), std::move(text.value()));
}

Result<std::string> Client::Put(std::string_view path, const ical::Component& calendar,
                                   const PutCondition& condition, int* status) {
  if (status) *status = 0;
  Result<http::Request> request = PutRequest(path, calendar, condition);
  if (!request.ok()) return request.error();
  return PutAnswer(http::Whole(transport_->Do(request.value())), path, status);
}

void Client::StartPut(std::string_view path, const ical::Component& calendar, const PutCondition& condition,
                      PutDone done) {
  Result<http::Request> request = PutRequest(path, calendar, condition);
  if (!request.ok()) {
    // An encoding failure calls done at once with status 0, without reaching the transport.
    done(request.error(), 0);
    return;
  }
  transport_->Start(std::move(request.value()),
                    [path = std::string(path), done = std::move(done)](Result<http::Response> answer) {
                      int status = 0;
                      Result<std::string> written = PutAnswer(http::Whole(std::move(answer)), path, &status);
                      done(std::move(written), status);
                    });
}

void Client::StartDelete(std::string_view path, std::string_view if_match, DeleteDone done) {
  transport_->Start(DeleteRequest(path, if_match),
                    [done = std::move(done)](Result<http::Response> answer) {
                      int status = 0;
                      Error error = DeleteAnswer(http::Whole(std::move(answer)), &status);
                      done(std::move(error), status);
                    });
}

// The largest time point is passed as the deadline, so the wait sets no time limit; the count
// returned is the transport's own.
size_t Client::Poll() { return transport_->Poll(std::chrono::system_clock::time_point::max()); }

}  // namespace ferrow::caldav
