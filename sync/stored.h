// Stored objects: what the run keeps of each object of the destination
// calendar. A calendar-query answer can hold hundreds of thousands of
// objects, so each one is reduced, as the answer streams in, to what triage,
// the dry run's listing and the empty-feed check read of it: its path and
// entity tag, its UID, the mark of the mirror that wrote it (sync/mirror.h),
// which instances its events are (by RECURRENCE-ID) and
// a digest of each event's compared form (see SeenDigest), not the parsed
// events; of an error event also the digest of its text; and whether its
// events name a zone it does not define.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "platform/text/error.h"
#include "sync/equal.h"

namespace ferrow::sync {

// A time property of an event as a key: its instant, so that a server that
// writes it in another zone still names the same time; its raw text when it
// does not read as a date-time; nothing without the property.
std::optional<std::string> TimeKey(const ical::Component& event, std::string_view name);

// Which instance of its UID an event is: "" for the master (no
// RECURRENCE-ID), otherwise the RECURRENCE-ID's TimeKey.
std::string InstanceKey(const ical::Component& event);

// The property this program puts in every event it writes: the digest of
// the form it sent (SeenDigest, as triage works it out for the feed's
// event), "." and the digest of the event's stamps as sent (StampsDigest).
// A server may store the event otherwise than it was sent (Xandikos turns a
// "%2C" inside a text into "\,"); the mark tells what was sent all the same.
inline constexpr std::string_view kSentProperty = "X-FERROW-SENT";

// The digest of what says when an event was last revised: the instants of
// its DTSTAMP and LAST-MODIFIED and its SEQUENCE. A calendar program that
// changes a stored event renews them (RFC 5545 wants DTSTAMP renewed in a
// stored object whenever it is revised); servers keep them as sent.
FormDigest StampsDigest(const ical::Component& event);

// Puts the mark of the event as it is now into it, in place of any earlier
// one.
void MarkSent(ical::Component& event);

// One VEVENT of a stored object, as triage compares it.
struct StoredInstance {
  std::string key;  // InstanceKey
  FormDigest form;  // SeenDigest
  // From the event's mark, when it has one that reads: the digest of the
  // form that was sent, and whether its stamps are still as they were sent
  // (no calendar program revised it since).
  std::optional<FormDigest> sent;
  bool stamps_kept = false;
};

// What is known of an object's changes since the run that wrote the
// calendar's run record: nothing, or (from the server's sync-collection
// report) that it was or was not changed since.
enum class SinceRecord { kUnknown, kUnchanged, kChanged };

// What the dry run's listing shows of an object: the raw UID and SUMMARY of
// its first event and its start as "VALUE" or "VALUE TZID" ("-" without
// one); "", "" and "-" for an object without a readable event.
struct ShownEvent {
  std::string uid;
  std::string summary;
  std::string start = "-";
};

// What the listing shows of an event (of none when null).
ShownEvent Show(const ical::Component* event);

struct StoredObject {
  std::string path;
  std::string etag;
  // Whether the calendar data was read. Without it, error says why: the
  // reader's error, or none when the data was missing.
  bool readable = false;
  // The VEVENTs directly under the calendar, and whether they all have the
  // first one's UID, to the byte (false without any).
  size_t events = 0;
  bool one_uid = false;
  // Whether an event names a zone (a TZID parameter) that the object holds
  // no VTIMEZONE of (see UsesUndefinedZone): an object written before zones
  // named with escapes travelled with their events. Set only for an object
  // that triage may compare.
  bool undefined_zone = false;
  // The mark of the first event (ReadMark: "" without one, and for an
  // object without a readable event): which mirror wrote it, see OwnerOf.
  std::string mark;
  // The first event's UID as text ("" without events); when it cannot be
  // read, error says why.
  std::string uid;
  Error error;
  // Every event by instance, in stored order: kept only for an object that
  // triage may compare (readable, one UID that reads).
  std::vector<StoredInstance> instances;
  // For an error event of an earlier run (see IsErrorEvent): the
  // ErrorTextDigest of its first event, by which an error event made anew is
  // known to say the same.
  FormDigest error_text{};
  // Only when asked for (a dry run lists what it would remove).
  std::shared_ptr<const ShownEvent> shown;
  // Set by the caller once the listing is read. An event whose mark names
  // the feed event's form is unchanged when the object is known unchanged
  // since the record, or, where that is unknown, when its stamps are kept.
  SinceRecord since = SinceRecord::kUnknown;
};

// The feed's events by UID and instance, with their forms worked out ahead,
// so that a stored event written alike its feed twin takes the twin's digest
// (the run's common case: a server that keeps what it was sent).
class FeedTwins {
 public:
  FeedTwins() = default;
  // events and forms must outlive it.
  FeedTwins(const std::vector<std::shared_ptr<ical::Component>>& events, const SeenForms& forms);

  // The digest of a stored event's SeenForm (see SeenForms::DigestLike).
  FormDigest Digest(std::string_view uid, const std::string& key, const ical::Component& stored) const;

 private:
  std::unordered_map<std::string, const ical::Component*> events_;  // UID, '\n', instance key
  const SeenForms* forms_ = nullptr;
};

// The object as the run keeps it; shown only when keep_shown. twins, when
// given, spares working out the forms of events written alike the feed's.
StoredObject StoreObject(const caldav::CalendarObject& object, bool keep_shown, const FeedTwins* twins = nullptr);

// Each of the objects as StoreObject keeps it.
std::vector<StoredObject> StoreObjects(const std::vector<caldav::CalendarObject>& objects, bool keep_shown);

// Whether the object's first event is an error event of an earlier run (its
// UID reads and begins with the error-event UID prefix).
bool IsErrorEvent(const StoredObject& object);

}  // namespace ferrow::sync
