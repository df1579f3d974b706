// Triage: compares the feed with the calendar objects the destination
// calendar already holds and decides, for this run, which groups of events to
// write, which existing objects to delete and which to leave alone. The unit
// is the UID: all VEVENTs of one UID (the master and its RECURRENCE-ID
// overrides) make one group, written as one calendar object. Triage changes
// nothing on the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "platform/text/error.h"
#include "sync/equal.h"
#include "sync/stored.h"

namespace ferrow::sync {

// The feed's events of one UID: the master (no RECURRENCE-ID) first when the
// feed has one, then the overrides in feed order. An event whose UID cannot
// be read is a group of its own, with uid_error set.
struct EventGroup {
  std::string uid;
  Error uid_error;
  std::vector<std::shared_ptr<ical::Component>> events;
};

// Groups events by UID in the order of first appearance. A further master
// of one UID whose start (as an instant) or SUMMARY differs from that of
// every master kept before it is another event (two episodes of a show,
// say): it gets the UID, "-" and its DTSTART value, and where an earlier
// master of the same start took that, also "-" and 8 hexadecimal digits of a
// digest of its SUMMARY, the same on every run, and a group of its own (a
// line "duplicate event %q with another start or title: written as %q", with
// both UIDs). Any other further master (a copy, also one differing only in
// other properties, or one without DTSTART), or a second override of one
// instance, is left out and named in a line ("duplicate event %q: keeping the
// first" with the UID of the master it copies, or "duplicate instance %q %q:
// keeping the first" with the UID and the RECURRENCE-ID). The lines are
// returned in order, not logged. The events' SeenForms are not worked out.
struct GroupedEvents {
  std::vector<EventGroup> groups;
  std::vector<std::string> lines;
};
GroupedEvents GroupEventsQuietly(const std::vector<std::shared_ptr<ical::Component>>& events);

// Returns whether a group holds no master: only instances a RECURRENCE-ID names.
bool IsMasterless(const EventGroup& group);

// Returns the UID of an instance of a masterless group written as an event
// of its own: the derived-UID prefix, "-", the group's UID, "-" and the instance's
// RECURRENCE-ID (a DATE as its eight digits, a DATE-TIME as its UTC instant
// "YYYYMMDDTHHMMSSZ", anything else as it is written), the same on every run.
std::string InstanceUid(std::string_view group_uid, const ical::Component& instance);

// Returns a masterless group as one group per instance, in group order: a
// copy of the instance (its alarms shared) under its InstanceUid, without
// RECURRENCE-ID, so that it shows on its own start as the feed shows it.
std::vector<EventGroup> SplitInstances(const EventGroup& group);

// What a triage looks at.
enum class TriageMode {
  kErrors,        // policy error: keep objects whose UID the feed lacks
  kUnknown,       // policy unknown: remove them
  kAll,           // policy all: write every group, remove every other object, no findings
  kSourceErrors,  // the feed was unreadable: write the groups as new, remove only error events
};

// One existing object to remove, with what the dry run's listing shows of
// it (null when the objects were stored without it).
struct ObjectRemoval {
  std::string path;
  std::shared_ptr<const ShownEvent> shown;
};

// An error event an earlier run stored: its path (empty when there is
// none), entity tag, the digest of its text (ErrorTextDigest) and what the
// dry run's listing shows of it.
struct StoredErrorEvent {
  std::string path;
  std::string etag;
  FormDigest text{};
  std::shared_ptr<const ShownEvent> shown;
};

// One group to write: in place of the object at path (with If-Match etag when
// that is not empty), or, with an empty path, as a new object. error_event is
// the error event (under ErrorEventUid of the group's first event) that an
// earlier run stored in the group's place: the writing keeps it when the
// group fails again with the same text, replaces it when the text differs,
// and removes it when the group is written.
struct GroupWrite {
  EventGroup group;
  std::string path;
  std::string etag;
  StoredErrorEvent error_event;
};

struct Triage {
  std::vector<GroupWrite> to_write;        // feed order
  std::vector<ObjectRemoval> to_remove;    // never a path of to_write
  size_t unchanged = 0;                    // existing objects that stay as they are
  Error error;                             // all findings, combined
};

// Decides what to do with every group and every existing object. Nothing
// stops the triage: every problem becomes one error of the combined result,
// errors of the existing objects first, then those of the feed.
//
// Existing objects (as StoreObject keeps them) are indexed in query order;
// the first rule that applies decides each one:
//   path listed before             ignored, "skipping duplicate remove path: %q"
//   calendar data missing          removed, "existing missing data %q"
//   calendar data unreadable       removed, "existing unreadable data %q: %s"
//   a UID unreadable               removed, "existing missing UID %q: %s"
//   no VEVENT, or different UIDs  removed, "expect single event %q: %d"
//   UID under the error prefix     indexed as an error event of an earlier run
//   UID already indexed            removed, "duplicate UID %q: %q"
//   otherwise                      indexed under its UID
// Then each group, in feed order, is written anew when its UID is unreadable
// ("source missing UID %q: %s") or unknown; when it is indexed, it is left
// alone when both hold the same instances (by RECURRENCE-ID) and every pair
// has the same SeenForm (by its digest), and is otherwise written in place of
// the indexed object. Under policy unknown every indexed object whose UID the
// feed lacks is removed as well; under policy error only one whose UID
// FixEvent derived (an earlier form of a feed event without UID).
//
// An error event is left alone while its fault remains. A group that is
// itself an error event (the source-error event) is left alone when an
// indexed error event has its UID and the same text (by ErrorTextDigest), and
// is otherwise written in its place. A group to write takes along the indexed
// error event under ErrorEventUid of its first event (see GroupWrite). Every
// other indexed error event, and one whose UID was indexed already, is
// removed.
//
// A masterless group whose UID is not indexed but some of whose split
// instances (SplitInstances) are is matched as those instances, each of them
// left alone, written in place or written anew on its own.
//
// known holds SeenForms of feed events worked out ahead; any other is worked
// out when compared.
Triage TriageEvents(const std::vector<EventGroup>& groups, const std::vector<StoredObject>& existing, TriageMode mode,
                    log::Logger& standard, const SeenForms& known = SeenForms());

}  // namespace ferrow::sync
