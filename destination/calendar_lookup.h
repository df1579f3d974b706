// Calendar lookup: connects to the CalDAV server, walks from the current user
// principal to its calendar home set and the calendars there, takes the first
// calendar whose display name equals the wanted name byte for byte, and
// fetches every event object it holds. An answer that names the principal,
// the home set or the calendar by an absolute URL on another host sends
// every later request there; its line then shows that URL whole (a password
// as xxxxx), and the calendar's path in the result is that on its host.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/http/http.h"
#include "platform/log/logger.h"
#include "platform/text/error.h"

namespace ferrow::destination {

struct Destination {
  caldav::Client client;              // carries every later request of the run
  caldav::CalendarEntry calendar;     // the destination calendar
  std::string shown;                  // how its lines show it: its path, or its whole URL elsewhere
  // Its existing objects, in the server's order, unless each was passed to
  // the lookup's keep as it was read; how many there were.
  std::vector<caldav::CalendarObject> objects;
  size_t listed = 0;
};

// Called with the calendar's URL once it is found, before its events are
// read; an error ends the lookup with that error.
using CalendarFound = std::function<Error(std::string_view calendar_url)>;

// Called with the absolute URL of a principal, home set or calendar on
// another origin (scheme, host, port) than the one asked last, before any
// request goes there; an error ends the lookup with that error. Without it, the lookup
// goes there all the same.
using OriginChange = std::function<Error(std::string_view url)>;

// The lookup up to the calendar's lines ("…found calendar: %q"), without
// reading its events; the calendar entry holds the values of the further
// properties also names, asked for in the listing of the calendars.
Result<Destination> FindCalendar(http::Transport& transport, std::string_view server_url,
                                 std::string_view calendar_name, log::Logger& progress,
                                 const CalendarFound& found = nullptr, const OriginChange& moving = nullptr,
                                 const std::vector<caldav::PropertyName>& also = {});

// The rest of the lookup: the calendar's events ("…getting existing
// events: %q", "…existing events: %d"), into dest's objects, or handed to
// keep as they stream in.
Error ListCalendar(Destination& dest, log::Logger& progress, const caldav::ObjectSink& keep = nullptr);

// FindCalendar, then ListCalendar: finds the calendar and fetches its
// objects. transport is the authenticating one; it must outlive the result. keep,
// when given, takes each existing object as the calendar's answer streams
// in, and the result's objects stay empty.
// Progress lines go to the progress logger as each step starts:
//   Connecting to destination CalDAV server: %q   (a password shown as xxxxx)
//   …finding user
//   …finding home: %q
//   …finding calendars: %q
//   …finding named calendar: %q
//   …found calendar: %q
//   …getting existing events: %q
//   …existing events: %d
// A failure comes back as the exact text of the run's fatal line: the
// client's own error text, "unable to find calendar %q: %q" with the names of
// all calendars in the server's order, or "querycalendar: %s".
Result<Destination> LookupCalendar(http::Transport& transport, std::string_view server_url,
                                   std::string_view calendar_name, log::Logger& progress,
                                   const CalendarFound& found = nullptr, const caldav::ObjectSink& keep = nullptr,
                                   const OriginChange& moving = nullptr);

}  // namespace ferrow::destination
