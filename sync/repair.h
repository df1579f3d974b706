// Repairs and replacements made before an event is sent: the event made fit to
// write, and the write-failure error event that takes a refused event's place.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "platform/text/error.h"
#include "sync/equal.h"

namespace ferrow::sync {

// The length written for an event that has a DATE-TIME start and no end.
inline constexpr std::string_view kInstantLength = "PT1S";

// Makes an event fit to write, in place, where the meaning is clear, and
// returns what cannot be repaired. Applied twice it changes nothing more.
// In the event and the components nested in it:
//   - a property whose value is empty (or white space) is dropped;
//   - every value and parameter value becomes valid UTF-8 without control
//     characters (U+0000 to U+001F but TAB, and U+007F): each invalid byte and
//     each such character becomes U+FFFD;
//   - every TEXT value (but REQUEST-STATUS) is escaped as TEXT with its valid
//     escapes kept: \\ \, \; \n \N stay, a bare ";" gets a backslash, a
//     backslash that starts no escape is doubled; a bare "," gets a backslash
//     too, except in CATEGORIES and RESOURCES, whose commas part their
//     elements. Parameters are kept. A correctly escaped value keeps its
//     stored text, so it still equals its written copy on the next run;
//   - a date-time property holding only eight-digit dates gets VALUE=DATE;
//   - an ATTENDEE without RSVP: RSVP=FALSE, its default (SOGo stores a
//     missing one as RSVP=TRUE);
//   - a property line that repeats an earlier one (name, parameters and
//     value) is dropped: a feed that says a thing twice means it once.
// In the event itself:
//   - no DTSTAMP: the LAST-MODIFIED instant when that reads, else now;
//   - no UID: the derived-UID prefix, "-" and a digest of the event's
//     SeenForm, so the same event gets the same UID on every run;
//   - a DATE start without DTEND or DURATION, or with a DATE DTEND that is
//     not after it: DTEND one day later, the length RFC 5545 gives such an
//     event; a DATE-TIME start without either, or with a DTEND that is
//     the same value in the same zone: DURATION kInstantLength, the
//     shortest length every server stores (SOGo stores the first as the
//     next day's midnight UTC and gives the second an hour; Cyrus refuses
//     an event of no length);
//   - a floating DATE-TIME start: the UTC times of EXDATE and RDATE written
//     as the same wall times, floating (a floating time reads as that wall
//     time in UTC; Radicale refuses the event otherwise).
// The error: the first value of type DATE, DATE-TIME, PERIOD or DURATION (by
// its VALUE parameter or the property's default type) that does not fit its
// form, "ical: malformed %s value %q in %q" with the type, the value and the
// property name. A TZID is not checked: the feed's VTIMEZONE travels with
// the event, and servers store names they do not know. Then "ical: VEVENT
// has no DTSTART" for an event without a start (also one whose DTSTART line
// was unreadable and dropped): a stored object has no METHOD, so RFC 5545
// wants one, and each server does something else without it.
Error FixEvent(ical::Component& event, std::chrono::system_clock::time_point now);

// FixEvent on each source event before triage, so that derived UIDs and
// repaired values are what is compared; errors are left for the writing,
// which meets them again. Derived UIDs that two events of the feed share
// (identical events) get "-2", "-3", ... in feed order.
void FixEvents(const std::vector<std::shared_ptr<ical::Component>>& events,
               std::chrono::system_clock::time_point now);

// The elements of a value between its commas.
std::vector<std::string_view> ValueElements(std::string_view value);

// A digest of text that stays the same from run to run: 16 hexadecimal
// digits of its FNV-1a hash.
std::string HexDigest(std::string_view text);

// Whether a UID was derived by FixEvent.
bool IsDerivedUid(std::string_view uid);

// The UID of the write-failure error event of an event: the error-event UID
// prefix, "-event-" and a digest of the event's UID (of its SeenForm when the
// UID cannot be read), so that the same event gets the same error event on
// every run.
std::string ErrorEventUid(const ical::Component& event);

// The text of an error event, by which two say the same: the digest of its
// SeenForm once DTSTART and DTEND (the day or the time of the run it was made
// on) are left out.
FormDigest ErrorTextDigest(const ical::Component& event);

// The write-failure error event of an event, under ErrorEventUid. now is the
// current time; an unreadable SUMMARY or DESCRIPTION is
// reported on standard and left out. It lies on the event's start day in the
// start's own zone; on the day of now (UTC) when the event has no DTSTART,
// and also when it cannot be read. Its COMMENT, "Calendar Error:" and a line
// feed, then why the event is not there: reason (the writer's or the server's
// refusal, as the caller shows it) when given, then the error of reading
// DTSTART when that fails; no COMMENT when there is neither.
std::shared_ptr<ical::Component> ErrorEvent(const ical::Component& event, std::chrono::system_clock::time_point now,
                                            log::Logger& standard, std::string_view reason = "");

}  // namespace ferrow::sync
