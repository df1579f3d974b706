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

// Whether a group and an indexed object hold the same instances, each pair
// equal by the digests of their compared forms.
bool SameGroup(const EventGroup& group, const StoredObject& object, const SeenForms& known) {
  if (group.events.size() != object.instances.size()) return false;
  for (const std::shared_ptr<ical::Component>& event : group.events) {
    const std::string key = InstanceKey(*event);
    const StoredInstance* stored = nullptr;
    for (const StoredInstance& instance : object.instances) {
      if (instance.key != key) continue;
      if (stored) return false;  // the instance twice
      stored = &instance;
    }
    if (!stored) return false;
    if (known.Digest(*event) != stored->form) return false;
  }
  return true;
}

// The title of an event as text (raw where it cannot be read as text).
std::string Title(const ical::Component& event) {
  Result<std::string> summary = ical::GetText(event, "SUMMARY");
  return summary.ok() ? summary.value() : ical::FirstValue(&event, "SUMMARY");
}

// A master kept for a UID of the feed: its start (TimeKey), its title and
// the UID it is written under.
struct KeptMaster {
  std::optional<std::string> start;
  std::string title;
  std::string uid;
};

// A further master of uid, after those kept: nothing when a kept one has
// its start and title (a copy, also when other properties differ), or when
// it has no start; else the UID it is written under as an event of its own:
// uid, "-" and its DTSTART value, and where an earlier master took that, also
// "-" and a digest of its title, the same on every run. copy_of is the UID of
// the kept master it copies.
std::optional<std::string> FurtherMasterUid(const std::string& uid, const std::vector<KeptMaster>& kept,
                                            const KeptMaster& further, const ical::Component& event,
                                            std::string& copy_of) {
  copy_of = uid;
  for (const KeptMaster& master : kept) {
    if (master.start == further.start && master.title == further.title) {
      copy_of = master.uid;
      return std::nullopt;
    }
  }
  if (!further.start) return std::nullopt;
  std::string other = uid + "-" + std::string(event.Prop("DTSTART")->value());
  if (std::any_of(kept.begin(), kept.end(), [&](const KeptMaster& master) { return master.uid == other; })) {
    other += "-" + HexDigest(further.title).substr(0, 8);
  }
  return other;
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
  std::unordered_map<std::string, std::vector<KeptMaster>> masters;  // feed UID -> masters kept
  for (const std::shared_ptr<ical::Component>& event : events) {
    Result<std::string> uid = ical::GetText(*event, "UID");
    if (!uid.ok()) {
      groups.push_back(EventGroup{"", uid.error(), {event}});
      continue;
    }
    std::string key = InstanceKey(*event);
    if (key.empty()) {
      std::vector<KeptMaster>& kept = masters[uid.value()];
      KeptMaster master{TimeKey(*event, "DTSTART"), Title(*event), uid.value()};
      if (!kept.empty()) {
        // A further master: another event when its start or title differs.
        std::string copy_of;
        std::optional<std::string> other = FurtherMasterUid(uid.value(), kept, master, *event, copy_of);
        if (!other) {
          out.lines.push_back(Format("duplicate event %q: keeping the first", copy_of));
          continue;
        }
        out.lines.push_back(Format("duplicate event %q with another start or title: written as %q", uid.value(),
                                   *other));
        ical::SetText(*event, "UID", *other);
        uid.value() = master.uid = std::move(*other);
      }
      kept.push_back(std::move(master));
    }
    auto [at, fresh] = by_uid.emplace(uid.value(), groups.size());
    if (fresh) groups.push_back(EventGroup{uid.value(), Error(), {}});
    EventGroup& group = groups[at->second];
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

Triage TriageEvents(const std::vector<EventGroup>& groups, const std::vector<StoredObject>& existing, TriageMode mode,
                    log::Logger& standard, const SeenForms& known) {
  Triage result;
  std::vector<Error> errors;
  const bool findings = mode == TriageMode::kErrors || mode == TriageMode::kUnknown;
  auto reject = [&](const StoredObject& object, Error error) {
    if (mode != TriageMode::kSourceErrors) result.to_remove.push_back({object.path, object.shown});
    if (findings && error) errors.push_back(std::move(error));
  };

  // Step 1: index the existing objects.
  std::unordered_map<std::string_view, const StoredObject*> index;
  std::vector<const StoredObject*> index_order;  // in the order they were indexed
  std::unordered_set<std::string_view> listed;   // every path seen so far
  index.reserve(existing.size());
  index_order.reserve(existing.size());
  listed.reserve(existing.size());
  std::unordered_map<std::string, StoredErrorEvent> error_index;  // error events by UID
  std::vector<std::string> error_order;                            // their UIDs as listed
  // The indexed error event of a UID, taken out of the index.
  auto take_error_event = [&](const std::string& uid) {
    auto found = error_index.find(uid);
    if (found == error_index.end()) return StoredErrorEvent();
    StoredErrorEvent stored = std::move(found->second);
    error_index.erase(found);
    return stored;
  };
  for (const StoredObject& object : existing) {
    if (!listed.insert(object.path).second) {
      // The same resource listed again: it must be neither written nor
      // deleted twice (a deletion would take the object just written).
      standard.Printf("skipping duplicate remove path: %q", object.path);
      continue;
    }
    if (!object.readable) {
      reject(object, object.error && !object.error.text().empty()
                         ? Errorf("existing unreadable data %q: %s", object.path, object.error)
                         : Errorf("existing missing data %q", object.path));
      continue;
    }
    if (!object.one_uid) {
      reject(object, Errorf("expect single event %q: %d", object.path, object.events));
      continue;
    }
    if (object.error) {
      reject(object, Errorf("existing missing UID %q: %s", object.path, object.error));
      continue;
    }
    if (IsErrorEvent(object)) {
      if (error_index.emplace(object.uid, StoredErrorEvent{object.path, object.etag, object.error_text, object.shown})
              .second) {
        error_order.push_back(object.uid);
      } else {
        result.to_remove.push_back({object.path, object.shown});
      }
      continue;
    }
    if (mode == TriageMode::kSourceErrors) continue;
    if (index.contains(object.uid)) {
      reject(object, Errorf("duplicate UID %q: %q", object.path, object.uid));
      continue;
    }
    index.emplace(object.uid, &object);
    index_order.push_back(&object);
  }

  // Step 2: match the groups.
  std::unordered_set<std::string_view> seen;  // the groups' UIDs
  seen.reserve(groups.size());
  std::deque<std::string> split_uids;  // the UIDs of split instances, which seen views
  for (const EventGroup& group : groups) {
    if (!group.uid_error && group.uid.starts_with(kErrorEventUidPrefix)) {
      // An error event of this run: it stays where an earlier run's says the same.
      StoredErrorEvent stored = take_error_event(group.uid);
      if (!stored.path.empty() && ErrorTextDigest(*group.events[0]) == stored.text) {
        ++result.unchanged;
      } else {
        result.to_write.push_back({group, stored.path, stored.etag, {}});
      }
      continue;
    }
    // The error event an earlier run stored for this group's event, if any.
    StoredErrorEvent error_event =
        error_index.empty() ? StoredErrorEvent() : take_error_event(ErrorEventUid(*group.events[0]));
    if (group.uid_error) {
      if (findings) {
        errors.push_back(Errorf("source missing UID %q: %s", group.events[0]->name(), group.uid_error));
      }
      result.to_write.push_back({group, "", "", std::move(error_event)});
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
          StoredErrorEvent instance_error = take_error_event(ErrorEventUid(*instance.events[0]));
          if (stored == index.end()) {
            result.to_write.push_back({std::move(instance), "", "", std::move(instance_error)});
          } else if (mode != TriageMode::kAll && SameGroup(instance, *stored->second, known)) {
            ++result.unchanged;
            if (!instance_error.path.empty()) result.to_remove.push_back({instance_error.path, instance_error.shown});
          } else {
            result.to_write.push_back({std::move(instance), stored->second->path, stored->second->etag,
                                       std::move(instance_error)});
          }
        }
        continue;
      }
    }
    if (found == index.end()) {
      result.to_write.push_back({group, "", "", std::move(error_event)});
      continue;
    }
    const StoredObject& object = *found->second;
    if (mode != TriageMode::kAll && SameGroup(group, object, known)) {
      ++result.unchanged;
      if (!error_event.path.empty()) result.to_remove.push_back({error_event.path, error_event.shown});
      continue;
    }
    result.to_write.push_back({group, object.path, object.etag, std::move(error_event)});
  }

  // Step 3: remove what the feed no longer has.
  if (mode == TriageMode::kUnknown || mode == TriageMode::kAll) {
    for (const StoredObject* object : index_order) {
      if (seen.contains(object->uid)) continue;
      result.to_remove.push_back({object->path, object->shown});
    }
  } else {
    // An object under a derived UID the feed no longer yields is an earlier
    // form of a feed event: removed under every policy.
    for (const StoredObject* object : index_order) {
      if (seen.contains(object->uid)) continue;
      if (!IsDerivedUid(object->uid)) {
        ++result.unchanged;
        continue;
      }
      result.to_remove.push_back({object->path, object->shown});
    }
  }

  // Step 4: remove the error events whose fault is gone.
  for (const std::string& uid : error_order) {
    auto found = error_index.find(uid);
    if (found != error_index.end()) result.to_remove.push_back({found->second.path, found->second.shown});
  }

  result.error = Error::Combine(errors);
  return result;
}

}  // namespace ferrow::sync
