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
};

// Decides: triages the grouped source events against the existing objects
// under the policy and prints its lines (the grouping's first, where grouping
// would write them) and, in a dry run, the listing.
//   - After source errors only the source events (the source-error event) are
//     written, and only the error events of earlier runs are deleted
//     ("source errors, leaving events unchanged: %q" on standard); an
//     earlier source-error event that says the same stays.
//   - Policy all writes every group (in place of the object of its UID when
//     there is one) and deletes every other existing object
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
                      log::Logger& standard, const SeenForms& known = SeenForms());

// Deletes the objects of a decision, as requests in flight of the client, in
// order ("…removing events: %d to remove from %q", then "…removing: %d of %d
// at %q" on progress for each as its answer comes, numbered in that order).
// A failed deletion prints "removeall %q: %s" on standard, becomes one
// destination error and the next path is tried. Failed deletions are passed
// on in the list's order.
void RemoveEvents(caldav::Client& client, const std::string& calendar_path,
                  const std::vector<ObjectRemoval>& to_remove, std::vector<Error>& destination_errors,
                  log::Logger& progress, log::Logger& standard);

}  // namespace ferrow::sync
