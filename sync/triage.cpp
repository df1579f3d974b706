#include "sync/triage.h"

#include <unordered_map>
#include <unordered_set>

#include "build_config.h"
#include "platform/text/format.h"
#include "sync/equal.h"

namespace ferrow::sync {
namespace {

bool IsErrorEventUid(std::string_view uid) { return uid.starts_with(kErrorEventUidPrefix); }

// The direct children of a calendar named VEVENT.
std::vector<std::shared_ptr<ical::Component>> Events(const ical::Component& calendar) {
  std::vector<std::shared_ptr<ical::Component>> events;
  for (const auto& child : calendar.children()) {
    if (child->name() == "VEVENT") events.push_back(child);
  }
  return events;
}

}  // namespace

Triage triageEvents(const std::vector<std::shared_ptr<ical::Component>>& source,
                    const std::vector<caldav::CalendarObject>& existing, bool removeErrorsOnly,
                    log::Logger& standard) {
  Triage result;
  std::vector<Error> errors;
  std::unordered_map<std::string, EventPath> index;
  std::vector<const std::string*> index_order;  // keys in the order they were indexed

  // Step 1: index the existing objects.
  for (const caldav::CalendarObject& object : existing) {
    if (!object.data) {
      result.to_remove.push_back(object.path);
      errors.push_back(Errorf("existing missing data %q", object.path));
      continue;
    }
    std::vector<std::shared_ptr<ical::Component>> events = Events(*object.data);
    if (events.size() != 1) {
      result.to_remove.push_back(object.path);
      errors.push_back(Errorf("expect single event %q: %d", object.path, events.size()));
      continue;
    }
    Result<std::string> uid = ical::GetText(*events[0], "UID");
    if (!uid.ok()) {
      result.to_remove.push_back(object.path);
      errors.push_back(Errorf("existing missing UID %q: %s", object.path, uid.error));
      continue;
    }
    if (IsErrorEventUid(uid.value)) {
      result.to_remove.push_back(object.path);
      continue;
    }
    if (index.contains(uid.value)) {
      result.to_remove.push_back(object.path);
      errors.push_back(Errorf("duplicate UID %q: %q", object.path, uid.value));
      continue;
    }
    auto [it, inserted] = index.emplace(uid.value, EventPath{events[0], object.path});
    index_order.push_back(&it->first);
  }

  // Step 2: match the source events.
  std::unordered_set<std::string> seen;
  for (const std::shared_ptr<ical::Component>& event : source) {
    Result<std::string> uid = ical::GetText(*event, "UID");
    if (!uid.ok()) {
      errors.push_back(Errorf("source missing UID %q: %s", event->name(), uid.error));
      result.to_add.push_back(event);
      continue;
    }
    seen.insert(uid.value);
    auto found = index.find(uid.value);
    if (found == index.end()) {
      result.to_add.push_back(event);
      continue;
    }
    Result<bool> equal = equalEvents(*event, *found->second.Event);
    if (!equal.ok()) errors.push_back(equal.error);
    if (equal.ok() && equal.value) continue;
    result.to_add.push_back(event);
    result.to_remove.push_back(found->second.Path);
  }

  // Step 3: remove what the source no longer has.
  if (!removeErrorsOnly) {
    // Every path listed so far, those appended here included, looked up in a
    // set so that a calendar of many stale events stays linear.
    std::unordered_set<std::string> listed(result.to_remove.begin(), result.to_remove.end());
    for (const std::string* uid : index_order) {
      if (seen.contains(*uid)) continue;
      const std::string& path = index.at(*uid).Path;
      if (!listed.insert(path).second) {
        standard.Printf("skipping duplicate remove path: %q", path);
        continue;
      }
      result.to_remove.push_back(path);
    }
  }

  result.error = Error::Combine(errors);
  return result;
}

}  // namespace ferrow::sync
