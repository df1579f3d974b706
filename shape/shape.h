// Shaping: the choices of what is mirrored (choices.h) applied to the source
// events after they are read and repaired, and before they are compared with
// the calendar, so that the comparison sees what would be written.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "shape/choices.h"

namespace ferrow::shape {

struct Counts {
  size_t kept = 0;      // events
  size_t left_out = 0;  // events
};

// Shapes events in place, by UID group (the master and its overrides). A
// group that the filters or the time window (window.h) leave out is taken out
// of the list (the rest keep their order) and counts as not in the feed.
// Every event of a kept group is changed, in this order:
//   -busy-only  SUMMARY "Busy", CLASS PRIVATE, and no DESCRIPTION, LOCATION,
//               GEO, URL, ATTACH, ATTENDEE, ORGANIZER, CONTACT, COMMENT,
//               CATEGORIES, RESOURCES or alarm;
//   -prefix     the text put before the SUMMARY as given;
//   -alarms     drop: no alarm; a duration: the alarms replaced by one
//               DISPLAY alarm that long before the start, whose DESCRIPTION
//               is the SUMMARY as written (or "Reminder" without one);
//   -transp     TRANSP OPAQUE or TRANSPARENT.
// Error events (their UID under the error-event prefix) are never left out
// nor changed. now is the run's start, the middle of the time window. Does
// nothing when no choice is made.
//
// With any choice made, one progress line gives the counts of events:
//   …chosen events: %d kept, %d left out
// and a dry run lists each group first, by the UID, SUMMARY and start of its
// first event as the feed gives them:
//   …would leave out: %q %q %s
//   …would change: %q %q %s
Counts ShapeEvents(std::vector<std::shared_ptr<ical::Component>>& events, const Choices& choices,
                   std::chrono::system_clock::time_point now, bool dry_run, log::Logger& progress);

// Applies the changes to one event of a kept group; returns whether it changed.
bool ChangeEvent(ical::Component& event, const Choices& choices);

// Returns whether the filters keep a group judged by this event.
bool FiltersKeep(const ical::Component& event, const Choices& choices);

}  // namespace ferrow::shape
