// Writing: puts each event to write into the destination calendar as a new
// calendar object of its own, by one PUT through the CalDAV client. Nothing is
// updated in place: the object path is the calendar path, the run identifier
// and the event's zero-based index, concatenated, so no write of this run can
// land on an object of an earlier one.
//
// Each event travels in a wrapper VCALENDAR (VERSION "2.0", PRODID
// "-//<publisher domain>//NONSGML ferrow//EN") together with the feed's
// VTIMEZONE definitions of the zones its times name, so that the object is
// whole as RFC 5545 wants it. When the event cannot be written (the writer
// refuses it, the server refuses it, or the answer is malformed), a
// write-failure error event takes its place at the object path plus "-error":
// a day-long "Calendar Error: ..." entry on the event's day in its own zone,
// whose UID begins with the error-event UID prefix so that the next run
// removes it. Only when that write fails too are two destination errors
// recorded, the first write's before the retry's. The loop never stops early.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::sync {

struct WriteTarget {
  caldav::Client& client;
  std::string calendar_path;   // the destination calendar's path, as the server gave it
  std::string run_identifier;  // letters, digits, "." and "-"
};

// Writes every event in order. Lines: "…writing events: %d to write to %q",
// then per event "…wrote event: %d at %q" or "…wrote error event: %d at %q"
// on progress; "property %q: %s", "putcalendarobject: %s" and
// "putcalendarobject-retry: %s" on standard. Appends to destination_errors.
void writeEvents(WriteTarget target, const std::vector<std::shared_ptr<ical::Component>>& events,
                 const std::vector<std::shared_ptr<ical::Component>>& timezones, System& system,
                 std::vector<Error>& destination_errors, log::Logger& progress,
                 log::Logger& standard);

// The VTIMEZONE components directly under a calendar, in stored order.
std::vector<std::shared_ptr<ical::Component>> FeedTimezones(const ical::Component& calendar);

// The wrapper calendar of one event: VERSION, PRODID, the timezones among
// feed_timezones whose TZID a property of the event (or of a component nested
// in it) names, each once and in feed order, then the event.
std::shared_ptr<ical::Component> wrapEvent(
    const std::shared_ptr<ical::Component>& event,
    const std::vector<std::shared_ptr<ical::Component>>& feed_timezones);

}  // namespace ferrow::sync
