#include "sync/remove.h"

#include "platform/text/format.h"
#include "sync/triage.h"

namespace ferrow::sync {

Removal removeEvents(caldav::Client& client, const std::string& calendar_path,
                     const std::vector<caldav::CalendarObject>& existing,
                     const std::vector<std::shared_ptr<ical::Component>>& source_events,
                     bool source_errors, RemovalPolicy policy, bool dry_run, log::Logger& progress,
                     log::Logger& standard) {
  Removal removal;
  if (source_errors) {
    standard.Printf("source errors, leaving events unchanged: %q", calendar_path);
    removal.events_to_write = source_events;
    return removal;
  }

  std::vector<std::string> to_remove;
  if (policy.remove_all) {
    progress.Print("…removing all existing events");
    for (const caldav::CalendarObject& object : existing) to_remove.push_back(object.path);
    removal.events_to_write = source_events;
  } else {
    Triage triage = triageEvents(source_events, existing, policy.remove_errors_only, standard);
    removal.events_to_write = std::move(triage.to_add);
    to_remove = std::move(triage.to_remove);
    if (triage.error) removal.destination_errors.push_back(triage.error);
    progress.Printf("…triaged events: %d to add, %d to remove, %d unchanged",
                    removal.events_to_write.size(), to_remove.size(),
                    static_cast<long long>(existing.size()) - static_cast<long long>(to_remove.size()));
  }

  if (dry_run) {
    standard.Print("Dry-run, nothing changed and nothing more to do.");
    removal.dry_run_stop = true;
    return removal;
  }

  progress.Printf("…removing events: %d to remove from %q", to_remove.size(), calendar_path);
  for (size_t i = 0; i < to_remove.size(); ++i) {
    progress.Printf("…removing: %d of %d at %q", i + 1, to_remove.size(), to_remove[i]);
    if (Error error = client.Delete(to_remove[i])) {
      standard.Printf("removeall %q: %s", to_remove[i], error);
      removal.destination_errors.push_back(error);
    }
  }
  return removal;
}

}  // namespace ferrow::sync
