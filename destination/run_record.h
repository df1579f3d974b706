// The run record: what a run that ended cleanly leaves on the destination
// calendar, as a property of our own on the collection (one per mirror
// name), so that the next run can tell whether anything changed since and
// end early when nothing did. It holds the feed's validators (ETag,
// Last-Modified) and a digest of its bytes, the calendar's change token read
// right after the run's last change (DAV:sync-token where the server has
// it, else getctag), and a digest of everything else that decides what is
// written (options, version, the window's day). The calendar stays the
// only state: a server that refuses the property, or has no change token,
// gets a full run every time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/text/error.h"

namespace ferrow::destination {

struct RunRecord {
  std::string feed_etag;      // the feed's ETag header as it came ("" without one)
  std::string feed_modified;  // its Last-Modified header as it came ("" without one)
  std::string feed_digest;    // a digest of the feed's bytes
  std::string token_kind;     // "sync" (DAV:sync-token) or "ctag" (getctag)
  std::string token;          // the calendar's change token after the run's last change
  std::string options;        // a digest of what else decides what is written
};

// The record as the property's text: "1", then " NAME=VALUE" for each
// field, each value percent-encoded (every byte but letters, digits and
// "-._~:/+" as %XX); and read back. A text of another form (another version
// of the record) reads as none.
std::string EncodeRecord(const RunRecord& record);
std::optional<RunRecord> ParseRecord(std::string_view text);

// The record's property of a mirror name: "run" for the unnamed mirror,
// "run." and the name percent-encoded with "_" for "%" otherwise, in the
// namespace "https://PUBLISHER-DOMAIN/ns/ferrow".
caldav::PropertyName RecordProperty(std::string_view mirror);

// What the lookup asks of each calendar beside its name: DAV:sync-token,
// getctag (http://calendarserver.org/ns/) and the record of the mirror.
std::vector<caldav::PropertyName> LookupProperties(std::string_view mirror);

// What the lookup read of the destination calendar.
struct CalendarState {
  std::string sync_token;            // "" when the server has none
  std::string ctag;                  // "" when the server has none
  bool has_record = false;           // the record property is there, in any form
  std::optional<RunRecord> record;   // the record, when it reads
};

// The state from the calendar's entry (found with LookupProperties).
CalendarState ReadCalendarState(const caldav::CalendarEntry& calendar);

// What the record tells of the calendar's changes since the recorded run.
enum class RecordUse {
  kNone,        // no record (none, another form, no token) or -full: nothing is known
  kSameToken,   // the calendar's token is the recorded one: nothing changed since
  kAskChanges,  // the sync-token moved (the record's own write may move it) or is not
                // listed: the server's report of what changed since the recorded token tells
  kChanged,     // the getctag moved: something changed, and what is not known
};
RecordUse UseRecord(const CalendarState& state, bool full);

// Whether the server's changes since the recorded token name no member.
bool NoMemberChanged(const caldav::Changes& changes);

// Whether a run whose calendar is as the record's run left it can end: the
// record was made with these options, and the feed's answer is the one it
// was made with (a 304 to the conditional request made from the record, or
// bytes of its digest).
bool EndsEarly(const RunRecord& record, std::string_view options, bool not_modified,
               std::string_view bytes_digest);

// Reads the calendar's change token and writes the record with it (its
// token fields set here). An error when the calendar has no change token
// ("the calendar has no change token"; asked for no more when the lookup
// found none, in found) or the server refuses the property (the client's
// error).
Error KeepRecord(caldav::Client& client, std::string_view calendar_path, std::string_view mirror,
                 const CalendarState& found, RunRecord record);

// Removes the record, so that the next run is a full one.
Error ClearRecord(caldav::Client& client, std::string_view calendar_path, std::string_view mirror);

}  // namespace ferrow::destination
