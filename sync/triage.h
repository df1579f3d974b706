// Triage: compares the source events with the calendar objects the
// destination calendar already holds and decides, for this run, which source
// events to write, which existing objects to delete and which stay. Events
// are matched by UID. Triage changes nothing on the server.
//
// Existing objects are indexed in query order; the first rule that applies
// decides each one:
//   no calendar data             removed, "existing missing data %q"
//   not exactly one VEVENT child removed, "expect single event %q: %d"
//   UID unreadable               removed, "existing missing UID %q: %s"
//   UID under the error prefix   removed (an error event of an earlier run)
//   UID already indexed          removed, "duplicate UID %q: %q"
//   otherwise                    indexed under its UID
// Then each source event, in feed order, is added when its UID is unreadable
// ("source missing UID %q: %s") or unknown; when it is indexed, it is compared
// with equalEvents and, when it differs (or the comparison fails, whose error
// is kept as it is), added while the indexed object's path is removed.
// Unless removeErrorsOnly, every indexed event whose UID the source lacks is
// removed as well; a path already listed for removal is then skipped with
// "skipping duplicate remove path: %q" on the standard logger.
//
// Nothing stops the triage: every problem becomes one error of the combined
// result, errors of the existing objects first, then those of the source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "platform/text/error.h"

namespace ferrow::sync {

// One existing event and the calendar object that holds it.
struct EventPath {
  std::shared_ptr<ical::Component> Event;  // the object's single VEVENT
  std::string Path;                        // the object's path, as queried
};

struct Triage {
  // Source events to write, in source order, each at most once.
  std::vector<std::shared_ptr<ical::Component>> to_add;
  // Paths of existing objects to delete; one path may stand twice.
  std::vector<std::string> to_remove;
  // All problems found, combined; none when there were none.
  Error error;
};

Triage triageEvents(const std::vector<std::shared_ptr<ical::Component>>& source,
                    const std::vector<caldav::CalendarObject>& existing, bool removeErrorsOnly,
                    log::Logger& standard);

}  // namespace ferrow::sync
