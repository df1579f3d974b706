// Removal: decides once per run which existing calendar objects are deleted
// and which events are written afterwards, and deletes them, one at a time,
// before anything is written.
//   - After source errors nothing existing is touched: only the source
//     events (the source-error event) are written, also under -dry-run
//     ("source errors, leaving events unchanged: %q" on standard).
//   - Policy all deletes every existing object and writes every source event
//     ("…removing all existing events").
//   - Policies unknown and error follow the triage
//     ("…triaged events: %d to add, %d to remove, %d unchanged"); its error
//     becomes the first destination error.
// A dry run stops after that decision ("Dry-run, nothing changed and nothing
// more to do." on standard). A failed deletion prints "removeall %q: %s" on
// standard, becomes one destination error and the next path is tried.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "platform/text/error.h"

namespace ferrow::sync {

// The removal policy as two flags: all is {true, false}, error is
// {false, true}, unknown is {false, false}.
struct RemovalPolicy {
  bool remove_all = false;
  bool remove_errors_only = true;
};

struct Removal {
  // True when the run ends here, as a dry run (exit status 0).
  bool dry_run_stop = false;
  std::vector<std::shared_ptr<ical::Component>> events_to_write;
  std::vector<Error> destination_errors;
};

Removal removeEvents(caldav::Client& client, const std::string& calendar_path,
                     const std::vector<caldav::CalendarObject>& existing,
                     const std::vector<std::shared_ptr<ical::Component>>& source_events,
                     bool source_errors, RemovalPolicy policy, bool dry_run, log::Logger& progress,
                     log::Logger& standard);

}  // namespace ferrow::sync
