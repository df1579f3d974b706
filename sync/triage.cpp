#include "sync/triage.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "build_config.h"
#include "platform/text/format.h"
#include "sync/equal.h"
#include "sync/repair.h"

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

// The raw text of an event's first UID property, or nothing without one.
std::optional<std::string_view> RawUid(const ical::Component& event) {
  const ical::Property* uid = event.Prop("UID");
  if (!uid) return std::nullopt;
  return uid->value();
}

// Which instance of its UID an event is: "" for the master (no RECURRENCE-ID),
// otherwise the RECURRENCE-ID's instant, so that a server that writes it in
// another zone still names the same instance; its raw text when it does not
// read as a date-time.
std::string InstanceKey(const ical::Component& event) {
  const ical::Property* id = event.Prop("RECURRENCE-ID");
  if (!id) return "";
  Result<ical::DateTime> at = ical::GetDateTime(event, "RECURRENCE-ID", cctz::utc_time_zone());
  if (!at.ok()) return "=" + std::string(id->value());
  return "@" + std::to_string(at.value().instant.time_since_epoch().count());
}

// One usable existing object (which outlives the triage): its path, entity
// tag and events by instance.
struct Indexed {
  const caldav::CalendarObject* object;
  std::shared_ptr<ical::Component> shown;  // the first event, for the listing
  std::vector<std::pair<std::string, const ical::Component*>> instances;  // few: mostly the master alone
};

// Whether a group and an indexed object hold the same instances, each pair
// equal. The first comparison error is appended to errors and counts as a
// difference.
bool SameGroup(const EventGroup& group, const Indexed& object, const SeenForms& known,
               std::vector<Error>& errors) {
  if (group.events.size() != object.instances.size()) return false;
  for (const std::shared_ptr<ical::Component>& event : group.events) {
    const std::string key = InstanceKey(*event);
    const ical::Component* stored = nullptr;
    for (const auto& [instance, component] : object.instances) {
      if (instance != key) continue;
      if (stored) return false;  // the instance twice
      stored = component;
    }
    if (!stored) return false;
    Result<bool> equal = known.Equal(*event, *stored);
    if (!equal.ok()) {
      errors.push_back(equal.error());
      return false;
    }
    if (!equal.value()) return false;
  }
  return true;
}

}  // namespace

bool IsMasterless(const EventGroup& group) {
  return !group.events.empty() && !group.uid_error && group.events[0]->Prop("RECURRENCE-ID") != nullptr;
}

std::string InstanceUid(std::string_view group_uid, const ical::Component& instance) {
  std::string uid = std::string(kDerivedUidPrefix) + "-" + std::string(group_uid) + "-";
  const ical::Property* id = instance.Prop("RECURRENCE-ID");
  if (id == nullptr) return uid;
  cctz::civil_day day;
  if (ical::ParseDate(id->value(), &day)) return uid + std::string(id->value());
  Result<ical::DateTime> at = ical::GetDateTime(instance, "RECURRENCE-ID", cctz::utc_time_zone());
  if (!at.ok()) return uid + std::string(id->value());
  return uid + cctz::format("%Y%m%dT%H%M%SZ", at.value().instant, cctz::utc_time_zone());
}

std::vector<EventGroup> SplitInstances(const EventGroup& group) {
  std::vector<EventGroup> out;
  out.reserve(group.events.size());
  for (const std::shared_ptr<ical::Component>& event : group.events) {
    std::shared_ptr<ical::Component> alone = ical::Component::Make(std::string(event->name()));
    alone->props() = event->props();
    alone->children() = event->children();
    alone->RemoveProps("RECURRENCE-ID");
    std::string uid = InstanceUid(group.uid, *event);
    ical::SetText(*alone, "UID", uid);
    out.push_back(EventGroup{std::move(uid), Error(), {std::move(alone)}});
  }
  return out;
}

std::vector<EventGroup> GroupEvents(const std::vector<std::shared_ptr<ical::Component>>& events,
                                    log::Logger& standard) {
  GroupedEvents grouped = GroupEventsQuietly(events);
  for (const std::string& line : grouped.lines) standard.Print(line);
  return std::move(grouped.groups);
}

GroupedEvents GroupEventsQuietly(const std::vector<std::shared_ptr<ical::Component>>& events) {
  GroupedEvents out;
  std::vector<EventGroup>& groups = out.groups;
  std::unordered_map<std::string, size_t> by_uid;  // UID -> index into groups
  std::unordered_map<std::string, std::unordered_set<std::string>> instances;  // UID -> keys taken
  for (const std::shared_ptr<ical::Component>& event : events) {
    Result<std::string> uid = ical::GetText(*event, "UID");
    if (!uid.ok()) {
      groups.push_back(EventGroup{"", uid.error(), {event}});
      continue;
    }
    auto [at, fresh] = by_uid.emplace(uid.value(), groups.size());
    if (fresh) groups.push_back(EventGroup{uid.value(), Error(), {}});
    EventGroup& group = groups[at->second];
    std::string key = InstanceKey(*event);
    if (!instances[uid.value()].insert(key).second) {
      if (key.empty()) {
        out.lines.push_back(Format("duplicate event %q: keeping the first", uid.value()));
      } else {
        out.lines.push_back(Format("duplicate instance %q %q: keeping the first", uid.value(),
                                   event->Prop("RECURRENCE-ID")->value()));
      }
      continue;
    }
    if (key.empty()) {
      group.events.insert(group.events.begin(), event);  // the master leads
    } else {
      group.events.push_back(event);
    }
  }
  return out;
}

Triage TriageEvents(const std::vector<EventGroup>& groups,
                    const std::vector<caldav::CalendarObject>& existing, TriageMode mode,
                    log::Logger& standard, const SeenForms& known) {
  Triage result;
  std::vector<Error> errors;
  const bool findings = mode == TriageMode::kErrors || mode == TriageMode::kUnknown;
  auto reject = [&](const caldav::CalendarObject& object, std::shared_ptr<ical::Component> shown,
                    Error error) {
    if (mode != TriageMode::kSourceErrors) result.to_remove.push_back({object.path, std::move(shown)});
    if (findings && error) errors.push_back(std::move(error));
  };

  // Step 1: index the existing objects.
  std::unordered_map<std::string, Indexed> index;
  std::vector<const std::string*> index_order;  // keys in the order they were indexed
  std::unordered_set<std::string_view> listed;  // every path seen so far
  index.reserve(existing.size());
  index_order.reserve(existing.size());
  listed.reserve(existing.size());
  for (const caldav::CalendarObject& object : existing) {
    if (!listed.insert(object.path).second) {
      // The same resource listed again: it must be neither written nor
      // deleted twice (a deletion would take the object just written).
      standard.Printf("skipping duplicate remove path: %q", object.path);
      continue;
    }
    if (!object.data) {
      reject(object, nullptr,
             object.data_error && !object.data_error.text().empty()
                 ? Errorf("existing unreadable data %q: %s", object.path, object.data_error)
                 : Errorf("existing missing data %q", object.path));
      continue;
    }
    std::vector<std::shared_ptr<ical::Component>> events = Events(*object.data);
    bool one_uid = !events.empty();
    for (size_t i = 1; one_uid && i < events.size(); ++i) {
      one_uid = RawUid(*events[0]) == RawUid(*events[i]);
    }
    std::shared_ptr<ical::Component> shown = events.empty() ? nullptr : events[0];
    if (!one_uid) {
      reject(object, shown, Errorf("expect single event %q: %d", object.path, events.size()));
      continue;
    }
    Result<std::string> uid = ical::GetText(*events[0], "UID");
    if (!uid.ok()) {
      reject(object, shown, Errorf("existing missing UID %q: %s", object.path, uid.error()));
      continue;
    }
    if (IsErrorEventUid(uid.value())) {
      result.to_remove.push_back({object.path, shown});
      continue;
    }
    if (mode == TriageMode::kSourceErrors) continue;
    if (index.contains(uid.value())) {
      reject(object, shown, Errorf("duplicate UID %q: %q", object.path, uid.value()));
      continue;
    }
    Indexed indexed{&object, shown, {}};
    indexed.instances.reserve(events.size());
    for (const auto& event : events) indexed.instances.emplace_back(InstanceKey(*event), event.get());
    auto [it, inserted] = index.emplace(std::move(uid.value()), std::move(indexed));
    index_order.push_back(&it->first);
  }

  // Step 2: match the groups.
  std::unordered_set<std::string_view> seen;  // the groups' UIDs
  seen.reserve(groups.size());
  std::deque<std::string> split_uids;  // the UIDs of split instances, which seen views
  for (const EventGroup& group : groups) {
    if (group.uid_error) {
      if (findings) {
        errors.push_back(Errorf("source missing UID %q: %s", group.events[0]->name(), group.uid_error));
      }
      result.to_write.push_back({group, "", ""});
      continue;
    }
    seen.insert(group.uid);
    auto found = index.find(group.uid);
    if (found == index.end() && IsMasterless(group)) {
      std::vector<EventGroup> instances = SplitInstances(group);
      if (std::any_of(instances.begin(), instances.end(),
                      [&](const EventGroup& instance) { return index.contains(instance.uid); })) {
        for (EventGroup& instance : instances) {
          seen.insert(split_uids.emplace_back(instance.uid));
          auto stored = index.find(instance.uid);
          if (stored == index.end()) {
            result.to_write.push_back({std::move(instance), "", ""});
          } else if (mode != TriageMode::kAll && SameGroup(instance, stored->second, known, errors)) {
            ++result.unchanged;
          } else {
            result.to_write.push_back({std::move(instance), stored->second.object->path, stored->second.object->etag});
          }
        }
        continue;
      }
    }
    if (found == index.end()) {
      result.to_write.push_back({group, "", ""});
      continue;
    }
    const Indexed& object = found->second;
    if (mode != TriageMode::kAll && SameGroup(group, object, known, errors)) {
      ++result.unchanged;
      continue;
    }
    result.to_write.push_back({group, object.object->path, object.object->etag});
  }

  // Step 3: remove what the feed no longer has.
  if (mode == TriageMode::kUnknown || mode == TriageMode::kAll) {
    for (const std::string* uid : index_order) {
      if (seen.contains(*uid)) continue;
      const Indexed& object = index.at(*uid);
      result.to_remove.push_back({object.object->path, object.shown});
    }
  } else {
    // An object under a derived UID the feed no longer yields is an earlier
    // form of a feed event: removed under every policy.
    for (const std::string* uid : index_order) {
      if (seen.contains(*uid)) continue;
      if (!IsDerivedUid(*uid)) {
        ++result.unchanged;
        continue;
      }
      const Indexed& object = index.at(*uid);
      result.to_remove.push_back({object.object->path, object.shown});
    }
  }

  result.error = Error::Combine(errors);
  return result;
}

}  // namespace ferrow::sync
