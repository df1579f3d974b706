/*
 * Turns the tally of one run into metric families and writes them to a file. Outcome reduces the
 * tally to 0, 1 or 2, and both the families and the carrying over of the last success time depend
 * on it. WriteRunMetrics works out the last success time first: this run's end when it succeeded,
 * otherwise the value read back from the existing file. It then hands that value, the run's labels
 * and RunFamilies to metrics::WriteFile.
 */
#include "sync/run_metrics.h"

#include <optional>

namespace ferrow::sync {
namespace {

// The same name is written by RunFamilies and looked up by WriteRunMetrics in the earlier file, so
// the two must stay one constant or the carried time falls back to 0.
constexpr char kLastSuccess[] = "ferrow_last_success_time_seconds";

// A file of metrics written by a run is some kilobytes; anything larger is
// not ours.
constexpr size_t kMaxMetricsFile = size_t{1} << 20;

// Seconds to the millisecond: a duration and a time since the epoch.
double Seconds(std::chrono::system_clock::duration d) {
  // The duration is cut to whole milliseconds before dividing, so 1.2347 s is reported as 1.234.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) / 1000;
}
double Seconds(std::chrono::system_clock::time_point t) { return Seconds(t.time_since_epoch()); }

// The sample carries no labels of its own; the run's mirror and calendar labels go to
// metrics::WriteFile separately.
metrics::Family Gauge(std::string name, std::string help, double value) {
  return metrics::Family{std::move(name), std::move(help), "gauge", {metrics::Sample{{}, value}}};
}

double Count(size_t n) { return static_cast<double>(n); }

}  // namespace

int Outcome(const RunTally& tally) {
  // The finished check comes first, so a run stopped by a fatal error reports 2 even when it also
  // set source_error or destination_error.
  if (!tally.finished) return 2;
  return tally.source_error || tally.destination_error ? 1 : 0;
}

metrics::Labels RunLabels(const RunTally& tally) { return {{"mirror", tally.mirror}, {"calendar", tally.calendar}}; }

std::vector<metrics::Family> RunFamilies(const RunTally& tally, double last_success) {
  const int outcome = Outcome(tally);
  std::vector<metrics::Family> out;
  out.push_back(Gauge("ferrow_run_end_time_seconds", "When the run ended, in seconds since the Unix epoch.",
                      Seconds(tally.end)));
  out.push_back(Gauge("ferrow_run_outcome",
                      "How the run ended: 0 succeeded, 1 finished with a source or destination error, "
                      "2 stopped by a fatal error.",
                      outcome));
  // Each kind is gated on finished, so an unfinished run shows only fatal; for example, finished
  // false with source_error true gives source 0, destination 0, fatal 1.
  out.push_back(metrics::Family{
      "ferrow_run_failed",
      "1 when the run met a failure of this kind: source (the feed could not be read), destination (a change "
      "on the server failed), fatal (the run stopped before it finished).",
      "gauge",
      {metrics::Sample{{{"kind", "source"}}, tally.finished && tally.source_error ? 1.0 : 0.0},
       metrics::Sample{{{"kind", "destination"}}, tally.finished && tally.destination_error ? 1.0 : 0.0},
       metrics::Sample{{{"kind", "fatal"}}, tally.finished ? 0.0 : 1.0}}});
  out.push_back(Gauge(kLastSuccess,
                      "When the last successful run ended (it read the feed and made its changes without a "
                      "source or destination error), in seconds since the Unix epoch; 0 before the first.",
                      last_success));
  out.push_back(Gauge("ferrow_run_duration_seconds", "How long the run took.",
                      Seconds(tally.end - tally.start)));
  out.push_back(Gauge("ferrow_run_events_read", "Events of the feed.", Count(tally.events_read)));
  out.push_back(Gauge("ferrow_run_events_kept", "Events of the feed that the options mirror.",
                      Count(tally.events_kept)));
  out.push_back(Gauge("ferrow_run_events_left_out", "Events of the feed that the options leave out.",
                      Count(tally.events_left_out)));
  out.push_back(metrics::Family{"ferrow_run_objects",
                                "Calendar objects by what the run did with them.",
                                "gauge",
                                {metrics::Sample{{{"change", "added"}}, Count(tally.added)},
                                 metrics::Sample{{{"change", "replaced"}}, Count(tally.replaced)},
                                 metrics::Sample{{{"change", "removed"}}, Count(tally.removed)},
                                 metrics::Sample{{{"change", "unchanged"}}, Count(tally.unchanged)},
                                 metrics::Sample{{{"change", "left_alone"}}, Count(tally.left_alone)}}});
  out.push_back(Gauge("ferrow_run_error_events",
                      "Error events the run wrote or kept in the calendar: the feed's, and one for each event "
                      "that could not be stored.",
                      Count(tally.error_events)));
  out.push_back(Gauge("ferrow_run_requests_sent", "HTTP requests the run sent, each sending again included.",
                      Count(tally.requests_sent)));
  out.push_back(Gauge("ferrow_run_requests_retried",
                      "HTTP requests sent again: after a 429 or 503 answer, or alone after a 500 answer to one sent beside others.",
                      Count(tally.requests_retried)));
  return out;
}

Error WriteRunMetrics(System& system, const std::string& path, const RunTally& tally) {
  const metrics::Labels labels = RunLabels(tally);
  double last_success = 0;
  // On failure the older success time is kept by reading it back for the same labels; a missing
  // file, one over kMaxMetricsFile, or no matching sample leaves 0.
  if (Outcome(tally) == 0) {
    last_success = Seconds(tally.end);
  } else if (Result<std::string> before = system.ReadFile(path, kMaxMetricsFile); before.ok()) {
    last_success = metrics::FindValue(before.value(), kLastSuccess, labels).value_or(0);
  }
  return metrics::WriteFile(system, path, labels, RunFamilies(tally, last_success));
}

}  // namespace ferrow::sync
