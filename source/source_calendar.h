// The source calendar of a run: the feed opened by CalendarSource, decoded
// once, and turned into the source events (the VEVENTs directly under the
// feed's VCALENDAR, in feed order) and the source errors (at most one: the
// error that kept the feed from being read). After a source error the
// source-error event is the one source event. Nothing here ends the run.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/http/http.h"
#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "platform/system/system.h"
#include "platform/text/error.h"
#include "source/calendar_source.h"

namespace ferrow::source {

struct SourceCalendar {
  // The decoded VCALENDAR, kept for the run: the events are parts of it and
  // are changed in place before they are written. Null when nothing decoded.
  std::shared_ptr<ical::Component> calendar;
  // The source events, the source-error event last when there is one.
  std::vector<std::shared_ptr<ical::Component>> events;
  // The source errors: empty, or the one error.
  std::vector<Error> errors;
};

// The whole source step: the progress line, CalendarSource, decoding.
// transport is the plain HTTP client (no credentials of the CalDAV server).
// A feed of zero bytes (a file, an HTTP body or standard input) is the source
// error "source calendar is empty". Progress lines, in order:
//   Reading source calendar (ics): "<ics>"
//   …encountered calendar errors, appending error event   (after a source error)
//   …read events: <n>
// The ics value is shown with its password, if any, as "xxxxx". Each line the
// reader left out is one line on standard, "ical: line %d dropped: %s"; the
// rest of the feed is read.
SourceCalendar ReadSourceCalendar(System& system, http::Transport& transport, log::Logger& progress,
                                  log::Logger& standard, const IcsValue& ics);

// Decodes what CalendarSource returned (standard input is read here).
SourceCalendar DecodeSource(System& system, Result<SourceStream> opened, log::Logger& progress,
                            log::Logger& standard, const IcsValue& ics);

// When the feed was read without error and holds no event, and the calendar holds kept_events
// objects other than error events of earlier runs (N, not 0), the feed
// becomes the source error
// "source calendar has no events; N existing events kept" with its
// source-error event (and the progress line above), so that the run removes
// nothing. Returns whether it did. The caller asks only when the run would
// otherwise remove the calendar's events.
bool KeepEventsFromAnEmptyFeed(SourceCalendar& feed, size_t kept_events,
                               System& system, log::Logger& progress, const IcsValue& ics);

}  // namespace ferrow::source
