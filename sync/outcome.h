// Outcome: closes a run that went through writing. It prints "Finished" on
// the progress logger, then "source errors: %s" on the standard logger when
// the feed could not be read (which alone does not fail the run), and ends
// the run through the standard logger's fatal call with
// "destination errors: %s" (exit status 1) when anything on the destination
// side failed: the triage's findings, failed deletions, events lost with
// their error events. Each list is reported combined, one member per line.
// Returns only when the run ends with status 0.
#pragma once

#include <vector>

#include "platform/log/logger.h"
#include "platform/text/error.h"

namespace ferrow::sync {

// "source errors: %s" on standard when there are any; a dry run, which ends
// before the outcome, tells them so before its decision.
void ReportSourceErrors(const std::vector<Error>& source_errors, log::Logger& standard);

void ReportOutcome(const std::vector<Error>& source_errors,
                   const std::vector<Error>& destination_errors, log::Logger& progress,
                   log::Logger& standard);

}  // namespace ferrow::sync
