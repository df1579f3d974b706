#include "sync/remove.h"

#include "platform/text/format.h"

namespace ferrow::sync {
namespace {

void ListChanges(const Removal& removal, log::Logger& progress) {
  for (const GroupWrite& write : removal.to_write) {
    const ShownEvent shown = Show(write.group.events[0].get());
    const std::string& uid = !write.group.uid_error.ok() ? shown.uid : write.group.uid;
    if (write.path.empty()) {
      progress.Printf("…would write: %q %q %s", uid, shown.summary, shown.start);
    } else {
      progress.Printf("…would replace: %q %q %s at %q", uid, shown.summary, shown.start, write.path);
    }
  }
  const ShownEvent none = Show(nullptr);
  for (const ObjectRemoval& object : removal.to_remove) {
    const ShownEvent& shown = object.shown ? *object.shown : none;
    progress.Printf("…would remove: %q %q %s at %q", shown.uid, shown.summary, shown.start, object.path);
  }
}

// A dry run lists what would change and ends the run before any request
// that changes the calendar.
void StopDryRun(Removal& removal, log::Logger& progress, log::Logger& standard) {
  ListChanges(removal, progress);
  standard.Print("Dry-run, nothing changed and nothing more to do.");
  removal.dry_run_stop = true;
}

// The triage a policy asks for once the feed has no source errors.
TriageMode ModeOf(RemovePolicy policy) {
  switch (policy) {
    case RemovePolicy::kAll:
      return TriageMode::kAll;
    case RemovePolicy::kUnknown:
      return TriageMode::kUnknown;
    case RemovePolicy::kError:
      break;
  }
  return TriageMode::kErrors;
}

}  // namespace

Result<RemovePolicy> ParseRemovePolicy(std::string_view text) {
  if (text == "all") return RemovePolicy::kAll;
  if (text == "error") return RemovePolicy::kError;
  if (text == "unknown") return RemovePolicy::kUnknown;
  return Errorf("unsupported remove flag: %q", text);
}

Removal DecideRemoval(const std::string& calendar_path, const std::vector<StoredObject>& existing,
                      GroupedEvents grouped, bool source_errors, RemovePolicy policy, bool dry_run,
                      log::Logger& progress, log::Logger& standard, const SeenForms& known) {
  Removal removal;
  for (const std::string& line : grouped.lines) standard.Print(line);
  const std::vector<EventGroup>& groups = grouped.groups;
  if (source_errors) {
    standard.Printf("source errors, leaving events unchanged: %q", calendar_path);
    Triage triage = TriageEvents(groups, existing, TriageMode::kSourceErrors, standard);
    removal.to_write = std::move(triage.to_write);
    removal.to_remove = std::move(triage.to_remove);
    if (dry_run) StopDryRun(removal, progress, standard);
    return removal;
  }

  Triage triage = TriageEvents(groups, existing, ModeOf(policy), standard, known);
  removal.to_write = std::move(triage.to_write);
  removal.to_remove = std::move(triage.to_remove);
  if (policy == RemovePolicy::kAll) {
    progress.Print("…removing all existing events");
  } else {
    if (!triage.error.ok()) removal.destination_errors.push_back(triage.error);
    progress.Printf("…triaged events: %d to add, %d to remove, %d unchanged", removal.to_write.size(),
                    removal.to_remove.size(), triage.unchanged);
  }

  if (dry_run) StopDryRun(removal, progress, standard);
  return removal;
}

void RemoveEvents(caldav::Client& client, const std::string& calendar_path,
                  const std::vector<ObjectRemoval>& to_remove, std::vector<Error>& destination_errors,
                  log::Logger& progress, log::Logger& standard) {
  progress.Printf("…removing events: %d to remove from %q", to_remove.size(), calendar_path);
  // Failed deletions are passed on in the list's order, whatever order their
  // answers came in.
  std::vector<Error> failed(to_remove.size());
  size_t answered = 0;
  for (size_t i = 0; i < to_remove.size(); ++i) {
    const std::string& path = to_remove[i].path;
    client.StartDelete(path, [&, i](Error error) {
      progress.Printf("…removing: %d of %d at %q", ++answered, to_remove.size(), to_remove[i].path);
      if (!error.ok()) {
        standard.Printf("removeall %q: %s", to_remove[i].path, error);
        failed[i] = std::move(error);
      }
    });
  }
  while (client.Poll() > 0) {
  }
  for (Error& error : failed) {
    if (!error.ok()) destination_errors.push_back(std::move(error));
  }
}

}  // namespace ferrow::sync
