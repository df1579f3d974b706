// Writing: puts each group of events to write into the destination calendar
// as one calendar object, by one PUT through the CalDAV client. A group that
// replaces an existing object is put at that object's path, with If-Match and
// the entity tag the calendar-query listed (a plain PUT when it listed none);
// a new group is put with If-None-Match: * (where the server takes it, see
// caldav::PutCondition) at a fresh path: the calendar path
// (with "/" added when it has none), the run identifier, "-", the group's
// zero-based index and ".ics", so no write of this run lands on an object of
// an earlier one. Nothing is deleted here: the old version of an event stays
// until its new one is stored.
//
// Each event written carries the mark of the form it was sent in
// (MarkSent, X-FERROW-SENT), by which triage knows it again whatever the
// server made of it.
//
// Each group travels in a wrapper VCALENDAR (VERSION "2.0", PRODID
// "-//<publisher domain>//NONSGML ferrow//EN") together with the feed's
// VTIMEZONE definitions of the zones its events name, so that the object is
// whole as RFC 5545 wants it. When the group cannot be written (the writer
// refuses it, the server refuses it, or the answer is malformed), the object
// it was to replace stays as it is and a write-failure error event of its
// first event is put beside it, at the fresh path with "-error" before
// ".ics": a day-long "Calendar Error: ..." entry on the event's day in its
// own zone, under ErrorEventUid, the same on every run. Where an earlier run
// stored that error event (GroupWrite::error_event), it stays as it is when
// it says the same ("…kept error event: %d at %q" on progress, no request),
// and the new one is put in its place (If-Match) when it does not; when the
// group is written, the earlier error event is added to stale_error_events
// for removal. Only when the error event's write fails too are two
// destination errors recorded, the first write's before the retry's. A 412 answer (the object
// changed since it was listed, or a fresh path is taken) is one destination
// error and nothing more: the next run settles it. The loop never stops
// early.
//
// Why an event is not there is told where its user and its admin look: the
// error event's COMMENT holds the refusal (the writer's error, or the
// server's status and text) and the standard logger gets one line for it,
// "refused event %q at %q: %s" with the UID, the path and that text. A
// server's text is shown as RefusalText makes it.
//
// A new group without its master (only instances that a RECURRENCE-ID
// names) that the server refuses (a 4xx answer; Radicale wants the master) is
// written once more as one event per instance, each at its own start under
// the UID InstanceUid gives it and at the fresh path with "-1", "-2", ...
// before ".ics", with "instances of %q without their master: written as %d
// events of their own" on standard. Triage finds them there on the next run
// (SplitInstances).
//
// Up to the target's jobs groups are written at a time, as requests in
// flight of the client; a group's error event follows its failed write at
// once. Progress lines come in the order the answers do and are numbered so
// ("…wrote event: 3" is the group whose write was answered third);
// destination errors are handed on in the groups' order.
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
#include "sync/triage.h"

namespace ferrow::sync {

struct WriteTarget {
  caldav::Client& client;
  std::string calendar_path;   // the destination calendar's path, as the server gave it
  std::string run_identifier;  // letters, digits, "." and "-"
  // Texts never to be shown in a refusal (the password, the credentials as
  // they travel), each replaced by "xxxxx".
  std::vector<std::string> secrets = {};
  size_t jobs = 1;             // groups written at a time
};

// A server's answer as it is shown in a log line and an error event: white
// space and control characters as one space each run, bytes of invalid UTF-8
// as U+FFFD, the token after "Basic " or "Bearer " and every secret as
// "xxxxx", trimmed, and at most 300 bytes (cut at a character, then " […]").
std::string RefusalText(std::string_view text, const std::vector<std::string>& secrets);

// Writes every group in order. Lines: "…writing events: %d to write to %q",
// then per group "…wrote event: %d at %q" or "…wrote error event: %d at %q"
// on progress; "property %q: %s", "refused event %q at %q: %s",
// "putcalendarobject: %s" and "putcalendarobject-retry: %s" on standard. Appends to destination_errors.
void WriteEvents(WriteTarget target, const std::vector<GroupWrite>& writes,
                 const std::vector<std::shared_ptr<ical::Component>>& timezones, System& system,
                 std::vector<Error>& destination_errors, std::vector<ObjectRemoval>& stale_error_events,
                 log::Logger& progress, log::Logger& standard);

// The path of the index-th new object of a run ("-error" adds the suffix of
// its error event): calendar path, "/" when it has none, run identifier, "-",
// index, suffix, ".ics".
std::string NewObjectPath(const WriteTarget& target, size_t index, std::string_view suffix = "");

// The VTIMEZONE components directly under a calendar, in stored order.
std::vector<std::shared_ptr<ical::Component>> FeedTimezones(const ical::Component& calendar);

// The wrapper calendar of a group of events: VERSION, PRODID, the timezones
// among feed_timezones whose TZID a property of the events (or of a component
// nested in them) names, each once and in feed order, then the events.
std::shared_ptr<ical::Component> WrapEvents(
    const std::vector<std::shared_ptr<ical::Component>>& events,
    const std::vector<std::shared_ptr<ical::Component>>& feed_timezones);

}  // namespace ferrow::sync
