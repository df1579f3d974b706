// The run's metrics: what one run of a mirror did and how it ended, written
// at its end as a Prometheus text file (platform/metrics) for node_exporter's
// textfile collector.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/metrics/text_format.h"
#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::sync {

// What a run counted, filled in step by step as the run goes. Every sample
// written from it carries the labels mirror (the mirror's name, empty when
// it has none) and calendar (the calendar's display name).
struct RunTally {
  std::string mirror;    // the mirror's name; "" when it has none
  std::string calendar;  // the calendar's display name
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  bool finished = false;           // the run reached its outcome, not stopped by a fatal error
  bool source_error = false;       // the feed could not be read (its error event reports it)
  bool destination_error = false;  // a change on the server failed
  size_t events_read = 0;          // events of the feed (0 when it could not be read)
  size_t events_kept = 0;          // of those, the events the options mirror
  size_t events_left_out = 0;      // and the events they leave out
  size_t added = 0;                // objects written at a fresh path
  size_t replaced = 0;             // objects written in place of an older version
  size_t removed = 0;              // objects deleted
  size_t unchanged = 0;            // objects of the mirror left as they were
  size_t left_alone = 0;           // objects the mirror did not write, left as they were
  size_t error_events = 0;         // error events written or kept
  size_t requests_sent = 0;
  size_t requests_retried = 0;
};

// How the run ended: 0 when it succeeded (see above), 1 when it finished with
// a source or destination error, 2 when a fatal error stopped it.
int Outcome(const RunTally& tally);

// The metric families of a run whose last success (seconds since the Unix
// epoch; 0 when no run has succeeded yet) is last_success.
std::vector<metrics::Family> RunFamilies(const RunTally& tally, double last_success);

// The labels every sample carries.
metrics::Labels RunLabels(const RunTally& tally);

// Writes the run's metrics to path as one step. The time of the last
// successful run is kept across runs by reading it back: it is the end of
// this run when it succeeded (read the feed and made every change it had to
// with neither a source nor a destination error), else the one the file at
// path holds for the same labels (0 when it holds none, or cannot be read).
Error WriteRunMetrics(System& system, const std::string& path, const RunTally& tally);

}  // namespace ferrow::sync
