#include "sync/outcome.h"

namespace ferrow::sync {

void ReportSourceErrors(const std::vector<Error>& source_errors, log::Logger& standard) {
  if (!source_errors.empty()) standard.Printf("source errors: %s", Error::Combine(source_errors));
}

void ReportOutcome(const std::vector<Error>& source_errors,
                   const std::vector<Error>& destination_errors, log::Logger& progress,
                   log::Logger& standard) {
  progress.Print("Finished");
  ReportSourceErrors(source_errors, standard);
  if (!destination_errors.empty()) {
    standard.Fatalf("destination errors: %s", Error::Combine(destination_errors));
  }
}

}  // namespace ferrow::sync
