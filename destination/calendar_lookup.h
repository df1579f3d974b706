// Calendar lookup: connects to the CalDAV server, walks from the current user
// principal to its calendar home set and the calendars there, takes the first
// calendar whose display name equals the wanted name byte for byte, and
// fetches every event object it holds. Progress lines go to the progress
// logger as each step starts:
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
  // Its existing objects, in the server's order, unless each was handed to
  // the lookup's keep as it was read; how many there were.
  std::vector<caldav::CalendarObject> objects;
  size_t listed = 0;
};

// Called with the calendar's URL once it is found, before its events are
// read; an error ends the lookup with that error.
using CalendarFound = std::function<Error(std::string_view calendar_url)>;

// transport is the authenticating one; it must outlive the result. keep,
// when given, takes each existing object as the calendar's answer streams
// in, and the result's objects stay empty.
Result<Destination> LookUpCalendar(http::Transport& transport, std::string_view server_url,
                                   std::string_view calendar_name, log::Logger& progress,
                                   const CalendarFound& found = nullptr, const caldav::ObjectSink& keep = nullptr);

}  // namespace ferrow::destination
