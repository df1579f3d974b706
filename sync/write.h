// Writing: puts each group of events to write into the destination calendar
// as one calendar object, by one PUT through the CalDAV client, and records
// why a group could not be written in an error event beside it. Nothing is
// deleted here: the old version of an event stays until its new one is
// stored. Each event written carries the mark of the form it was sent in
// (MarkSent, X-FERROW-SENT), by which triage knows it again whatever the
// server made of it.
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

// What the writing did, for the run's report.
struct WriteCounts {
  size_t added = 0;         // objects put at a fresh path (a split group: one per instance)
  size_t replaced = 0;      // objects put in place of the object they replace
  size_t error_events = 0;  // error events put or kept for groups that could not be written
};

struct WriteTarget {
  caldav::Client& client;
  std::string calendar_path;   // the destination calendar's path, as the server gave it
  std::string run_identifier;  // letters, digits, "." and "-"
  size_t jobs = 1;             // groups written at a time
  // The mirror's name ("" for the unnamed one): every event written carries
  // its mark (sync/mirror.h), and its error events its name.
  std::string mirror = "";
  WriteCounts* counts = nullptr;  // when set, what was written is added to it
};

// Returns a refusal as it is shown in a log line and an error event: white
// space and control characters as one space each run, bytes of invalid UTF-8
// as U+FFFD, trimmed, and at most 300 bytes (cut at a character, then
// " […]"). The transport has kept the secrets out of it already (see
// platform/http/http.h).
std::string RefusalText(std::string_view text);

// Writes every group, up to target.jobs at a time, and never stops early.
//
// A group that replaces an existing object is put at that object's path with
// If-Match and the entity tag the listing gave (a plain PUT when it gave
// none); a new group is put at NewObjectPath with If-None-Match: * (where the
// server accepts it, see caldav::PutCondition). Each object is WrapEvents of
// the group and the feed's timezones. Every VEVENT sent, error events
// included, carries the mark of target.mirror (MarkEvents, sync/mirror.h).
//
// When a group cannot be written (the writer refuses it, the server refuses
// it, or the answer is malformed), the object it was to replace is left as
// it is and a day-long "Calendar Error: ..." event for its first event
// ("Calendar Error (NAME): ..." for a named mirror), under the mirror's
// ErrorEventUid, is put at NewObjectPath(..., "-error"). Its COMMENT holds the
// refusal as RefusalText makes it, and standard gets "refused event %q at %q:
// %s" (UID, path, text). An error event an earlier run stored
// (GroupWrite::error_event) is kept untouched when it says the same ("…kept
// error event: %d at %q", no request) and replaced (If-Match) when it does
// not; when the group is written, it is added to stale_error_events. Only when
// the error event's write fails too are two destination errors recorded, the
// first write's before the retry's. A 412 answer is one destination error and
// nothing more.
//
// A new group without its master (only instances that a RECURRENCE-ID names)
// that the server refuses with a 4xx answer is written again as one event per
// instance, each under the UID InstanceUid gives it, at NewObjectPath with
// "-1", "-2", ..., with "instances of %q without their master: written as %d
// events of their own" on standard ("1 event" for one).
//
// Lines: "…writing events: %d to write to %q", then per group "…wrote event:
// %d at %q" or "…wrote error event: %d at %q" on progress, printed when the
// group's turn ends (its write, and its error event or its instances) and
// numbered in the order the turns end, so that they come in the order of
// their numbers (one at a time: the feed's order); "property %q: %s", "refused event %q at %q: %s",
// "putcalendarobject: %s" and "putcalendarobject-retry: %s" on standard.
// Appends to destination_errors in the groups' order, whatever order the
// answers come in.
void WriteEvents(WriteTarget target, const std::vector<GroupWrite>& writes,
                 const std::vector<std::shared_ptr<ical::Component>>& timezones, System& system,
                 std::vector<Error>& destination_errors, std::vector<ObjectRemoval>& stale_error_events,
                 log::Logger& progress, log::Logger& standard);

// Returns the path of the index-th new object of a run ("-error" as suffix
// gives its error event's path): calendar path, "/" when it has none, run
// identifier, "-", the zero-based index, suffix, ".ics".
std::string NewObjectPath(const WriteTarget& target, size_t index, std::string_view suffix = "");

// Returns the VTIMEZONE components directly under a calendar, in stored order.
std::vector<std::shared_ptr<ical::Component>> FeedTimezones(const ical::Component& calendar);

// Returns the wrapper calendar of a group of events: VERSION "2.0", PRODID
// "-//<publisher domain>//NONSGML ferrow//EN", the timezones
// among feed_timezones whose TZID a property of the events (or of a component
// nested in them) names, each once and in feed order, then the events.
std::shared_ptr<ical::Component> WrapEvents(
    const std::vector<std::shared_ptr<ical::Component>>& events,
    const std::vector<std::shared_ptr<ical::Component>>& feed_timezones);

}  // namespace ferrow::sync
