// Client: a CalDAV client (RFC 4791 over WebDAV, RFC 4918) on an HTTP
// Transport. It resolves every request path against the server URL it was
// created with, finds the current user principal, the calendar home set and
// the calendars in it, fetches every VEVENT object of a calendar with one
// calendar-query REPORT, and deletes and puts calendar objects. Every request
// goes through the one Transport passed in (the authenticating one), and every
// failure comes back as an Error whose text is one of the client's own forms
// ("404 Not Found: missing property", "PROPFIND with Depth: 0 returned 2
// responses", ...); nothing throws.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http.h"
#include "platform/ical/ical.h"
#include "platform/text/error.h"
#include "platform/url/url.h"

namespace ferrow::caldav {

// A WebDAV property by its namespace and local name.
struct PropertyName {
  std::string ns;
  std::string name;
};

// The values of properties asked for by name, in the order asked: each
// property's text (its character data, untrimmed), or nothing when the
// server does not have it.
using PropertyValues = std::vector<std::optional<std::string>>;

// One calendar collection of a home set.
struct CalendarEntry {
  std::string path;          // the response's href, path only, percent-decoded (the
                             // absolute URL when it names another origin)
  std::string display_name;  // DAV:displayname, untrimmed; "" when missing
  PropertyValues also;       // the further properties FindCalendars was asked for
};

// What changed in a collection since a sync-token (RFC 6578 sync-collection,
// level 1): the paths (percent-decoded) of its members changed, added or
// removed since then, in the server's order; whether the server left some
// out (a 507 for the collection itself: the answer is not the whole
// change); and the collection's token now.
struct Changes {
  std::vector<std::string> paths;
  bool truncated = false;
  std::string token;
};

// One resource of a calendar as a query returns it.
struct CalendarObject {
  std::string path;
  std::string etag;  // without its quotes; "" when missing or weak
  // The VCALENDAR (null after a put), its VTIMEZONEs bare: their TZIDs tell
  // which zones the object defines, but nothing reads a stored zone's
  // observances (times are read with the system's zones), and they are much
  // of what a listing would otherwise decode and keep.
  std::shared_ptr<ical::Component> data;
  // Why data is null for a listed object: its calendar data was missing or
  // did not parse (the object itself is still listed, for its path).
  Error data_error;
};

// Takes one object of a calendar-query answer as it is read.
using ObjectSink = std::function<Error(CalendarObject object)>;

// The precondition a put is sent with. if_match: an entity tag (without its
// quotes) sent as If-Match, so that the put replaces only the version that
// tag names; if_none_match: "If-None-Match: *", so that the put creates and
// never replaces. A tag that could not travel as a strong entity tag (one
// holding a double quote or a control byte, see IsEntityTagValue) is not
// sent.
// Google's CalDAV API takes no If-* header but If-Match (its developer's
// guide): to a server there (see TakesIfNoneMatch) if_none_match is not sent,
// and the put creates or replaces; new objects' names are unique per run.
struct PutCondition {
  std::string if_match;
  bool if_none_match = false;
};

// Whether the server takes "If-None-Match: *": not Google's CalDAV API, known
// by its host (apidata.googleusercontent.com) or by the path its URLs have
// ("/caldav/v2/...").
bool TakesIfNoneMatch(const url::Url& server);

class Client {
 public:
  // A client that sends every request through transport (which must outlive
  // it). Fails only when server_url does not parse as a URL.
  static Result<Client> Create(http::Transport& transport, std::string server_url);

  // PROPFIND Depth 0 on the server URL's own path for
  // DAV:current-user-principal; the principal's path, or its absolute URL
  // when the href names another origin (scheme, host, port).
  Result<std::string> FindCurrentUserPrincipal();
  // PROPFIND Depth 0 on the principal for calendar-home-set; the home's
  // path, or its absolute URL when the href names another origin.
  Result<std::string> FindCalendarHomeSet(std::string_view principal);
  // PROPFIND Depth 1 on the home set; its calendar collections in the order
  // of the server's responses, each with the values of the properties also
  // names (asked for in the same request).
  Result<std::vector<CalendarEntry>> FindCalendars(std::string_view home,
                                                   const std::vector<PropertyName>& also = {});
  // PROPFIND Depth 0 on a resource for the named properties; their values.
  Result<PropertyValues> ReadProperties(std::string_view path, const std::vector<PropertyName>& names);
  // PROPPATCH of one property of a resource: set to value (its text), or
  // removed. Success only when the server answers that it did so for that
  // property (a 2xx for it in the multi-status); else the server's status
  // for it, as "PROPPATCH: 403 Forbidden" and the like.
  Error SetProperty(std::string_view path, const PropertyName& name, std::string_view value);
  Error RemoveProperty(std::string_view path, const PropertyName& name);
  // REPORT sync-collection (level 1, asking only for DAV:getetag) on a
  // collection since token: what changed. A token the server no longer
  // knows is an error like any refusal.
  Result<Changes> ChangesSince(std::string_view collection, std::string_view token);
  // REPORT calendar-query (every VEVENT, whole objects) on a calendar; the
  // objects in the order of the server's responses. The answer is read as it
  // arrives: of each response only the object is kept. An object whose
  // calendar data is missing or does not parse is listed with data_error set;
  // a weak entity tag is listed as none.
  Result<std::vector<CalendarObject>> QueryCalendar(std::string_view calendar_path);
  // The same, each object handed to sink as soon as its response is read,
  // so that the caller keeps of it only what it needs; an error from sink
  // ends the query with that error.
  Error QueryCalendar(std::string_view calendar_path, const ObjectSink& sink);
  // DELETE of one resource; any 2xx answer is success. With if_match (an
  // entity tag without its quotes, as the listing gave it) the request is
  // sent with If-Match, so that it deletes only the version that tag names
  // (412 when the resource changed since); an empty tag, or one that cannot
  // travel (see PutCondition), sends none. status, when given, receives the
  // answer's status code (0 when no answer came).
  Error Delete(std::string_view path, std::string_view if_match = "", int* status = nullptr);
  // Encodes calendar and PUTs it as text/calendar, under condition (none:
  // unconditionally). The written object's path: that of the answer's
  // Location, or the requested path without one. status, when given,
  // receives the answer's status code (0 when no answer came).
  Result<std::string> Put(std::string_view path, const ical::Component& calendar,
                          const PutCondition& condition = {}, int* status = nullptr);

  // Put and Delete as requests in flight (see http::Transport::Start): the
  // calendar is encoded now, and done receives what Put or Delete would have
  // returned (with the status code, 0 when no answer came) from a later
  // Poll, or at once. Poll passes on the answers that have come, waiting for
  // one while any request is in flight; it returns how many are left.
  using PutDone = std::function<void(Result<std::string> written, int status)>;
  using DeleteDone = std::function<void(Error error, int status)>;
  void StartPut(std::string_view path, const ical::Component& calendar, const PutCondition& condition,
                PutDone done);
  void StartDelete(std::string_view path, std::string_view if_match, DeleteDone done);
  size_t Poll();

  // Sends every later request to the scheme, host and port of to (its path
  // is not taken): paths found there resolve against that origin.
  void MoveTo(const url::Url& to);

  // The absolute URL a request path is sent to: an absolute http or https
  // URL as it is (without user information); else scheme and host of the
  // server URL (or the origin moved to); a path beginning with "/" replaces the server URL's path, any
  // other is joined to it and cleaned ("." and ".." resolved, repeated and
  // trailing "/" removed). User information in the server URL is not passed
  // on: requests are authenticated by the transport's Authorization header.
  std::string ResolveUrl(std::string_view path) const;

 private:
  Client(http::Transport& transport, url::Url server) : transport_(&transport), server_(std::move(server)) {}

  // An answer whose body broke off is its error, unless body_sink takes the
  // body: the caller then reads body_error itself.
  Result<http::Response> Send(std::string method, std::string_view path, http::Headers headers,
                              std::string body, http::BodySink body_sink = nullptr);

  // The request of a put; an error when the calendar cannot be encoded.
  Result<http::Request> PutRequest(std::string_view path, const ical::Component& calendar,
                                   const PutCondition& condition) const;
  // The request of a delete, conditional on if_match (see Delete).
  http::Request DeleteRequest(std::string_view path, std::string_view if_match) const;
  http::Request Request(std::string method, std::string_view path, http::Headers headers, std::string body,
                        http::BodySink body_sink = nullptr) const;

  http::Transport* transport_;
  url::Url server_;  // the server URL, its path "/" when it had none
};

}  // namespace ferrow::caldav
