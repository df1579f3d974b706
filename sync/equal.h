// Event equality: whether an existing event in the calendar still stands for
// a feed event, so that triage can leave it alone.
#pragma once

#include "platform/ical/ical.h"
#include "platform/text/error.h"

namespace ferrow::sync {

// Whether two events agree on LAST-MODIFIED (as instants, UTC for values
// without a zone, the zero instant when absent) and on the raw stored values
// of every SUMMARY and DESCRIPTION, position by position (parameters are not
// compared). The error is the first LAST-MODIFIED read error, a's before b's;
// the events then count as different.
Result<bool> equalEvents(const ical::Component& a, const ical::Component& b);

}  // namespace ferrow::sync
