// The time window: whether a group of events (one UID: the master and its
// overrides) has an instance that overlaps a span of time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ical/ical.h"

namespace ferrow::shape {

inline constexpr size_t kMostInstances = 10000;

// The span [from, to], both included; Instant::min() or max() leaves a side
// open.
struct Window {
  ical::Instant from = ical::Instant::min();
  ical::Instant to = ical::Instant::max();
};

// Returns whether an instance of the group overlaps the window: it starts at
// or before its end and ends after its start (an instance of no length: at or
// after its start).
//
// The instances: the master's start, the starts its RRULEs give (libical's
// recurrence iterator), its RDATEs, less its EXDATEs and the instances that
// an override (RECURRENCE-ID) takes over; and each override at its own
// start. An instance lasts as its event's DTEND or DURATION says, else no
// time, and a day when it starts on a DATE (an RDATE PERIOD lasts its own
// length). Times in a zone that the system's time-zone database does not
// know, and floating times and dates, are read as UTC.
//
// When it cannot tell, the group counts as in the window and is kept: an
// event without a readable DTSTART, a time or rule that cannot be read, or
// a master whose rules reach kMostInstances starts before the window ends.
bool InWindow(const std::vector<std::shared_ptr<ical::Component>>& group, const Window& window);

}  // namespace ferrow::shape
