// Removal: decides once per run which groups of events are written and which
// existing calendar objects are deleted, and deletes them, one at a time,
// after everything has been written, so that no event is missing from the
// calendar at any moment of a run.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "platform/text/error.h"
#include "sync/triage.h"

namespace ferrow::sync {

// Which existing events a run removes before writing, as the -remove option
// names it: "all", "unknown" or "error".
enum class RemovePolicy { kAll, kUnknown, kError };

// Returns the policy a text names, matched byte for byte; an error for any other text,
// the empty one included: "unsupported remove flag: %q".
Result<RemovePolicy> ParseRemovePolicy(std::string_view text);

struct Removal {
  // True when the run ends here, as a dry run (exit status 0).
  bool dry_run_stop = false;
  std::vector<GroupWrite> to_write;
  std::vector<ObjectRemoval> to_remove;
  std::vector<Error> destination_errors;
  size_t unchanged = 0;  // existing objects the triage leaves as they are
  size_t left_alone = 0;  // objects the mirror did not write, left as they are
};

// Decides: triages the grouped source events against the existing objects
// under the policy (known and feed_zones as TriageEvents takes them), for
// the mirror named mirror ("" for the unnamed one), and prints its lines (the
// grouping's first, where grouping would write them) and, in a dry run, the
// listing. Under every policy only the mirror's own objects are deleted or
// replaced (see TriageEvents), and the counts and the listing are of those
// alone; objects of nobody's that stay as they are make one line on
// progress, "left alone: %d objects ferrow did not write".
//   - After source errors only the source events (the source-error event) are
//     written, and only the error events of earlier runs are deleted
//     ("source errors, leaving events unchanged: %q" on standard); an
//     earlier source-error event that says the same stays.
//   - Policy all writes every group (in place of the object of its UID when
//     there is one) and deletes every other existing object of the mirror
//     ("…removing all existing events").
//   - Policies unknown and error follow the triage
//     ("…triaged events: %d to add, %d to remove, %d unchanged": groups to
//     write, objects to remove, objects unchanged); its error becomes the
//     first destination error.
// A dry run, on every path, after source errors as well, lists what would
// change, one line per group and object ("…would write: %q %q %s", "…would
// replace: %q %q %s at %q", "…would remove: %q %q %s at %q": UID, SUMMARY,
// start, path), and stops ("Dry-run, nothing changed and nothing more to
// do." on standard): a dry run never changes the calendar.
Removal DecideRemoval(const std::string& calendar_path,
                      const std::vector<StoredObject>& existing, GroupedEvents grouped,
                      bool source_errors, RemovePolicy policy, bool dry_run, log::Logger& progress,
                      log::Logger& standard, const SeenForms& known = SeenForms(),
                      const ZoneNames& feed_zones = ZoneNames(), std::string_view mirror = "");

// Deletes the objects of a decision, as requests in flight of the client, in
// order ("…removing events: %d to remove from %q", then "…removing: %d of %d
// at %q" on progress for each as its answer comes, numbered in that order).
// Each deletion is sent with If-Match and the entity tag the listing gave, so
// that it never takes a version triage has not seen. A failed deletion prints
// "removeall %q: %s" on standard, becomes one destination error and the next
// path is tried; but one answered 412 (the object changed since it was
// listed) is left for the next run to decide, and one answered 404 or 410
// (the object is gone already) is what the run wanted: each prints its line
// with the reason ("… (changed since it was listed: left for the next run)",
// "… (already gone)") and is no destination error. Failed deletions are
// passed on in the list's order.
void RemoveEvents(caldav::Client& client, const std::string& calendar_path,
                  const std::vector<ObjectRemoval>& to_remove, std::vector<Error>& destination_errors,
                  log::Logger& progress, log::Logger& standard);

}  // namespace ferrow::sync
