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
    const FormDigest digest = known.Digest(*event);
    if (digest == stored->form) continue;
    // What the server made of what was sent does not count: the event
    // stays when it was sent in the feed event's form and nobody changed it
    // since.
    const bool untouched = object.since == SinceRecord::kUnchanged ||
                           (object.since == SinceRecord::kUnknown && stored->stamps_kept);
    if (!untouched || stored->sent != digest) return false;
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
  return !group.events.empty() && group.uid_error.ok() && group.events[0]->Prop("RECURRENCE-ID") != nullptr;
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

// The first of two copies is kept, so that every run keeps the same one. The
// lines are returned rather than logged: the run groups the feed while the
// calendar is still being read, and logs them when it comes to the decision.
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

namespace {

// One triage, in three steps over the same state: index the existing objects,
// match the groups against them, sweep what the feed no longer has.
class Triager {
 public:
  explicit Triager(TriageMode mode)
      : mode_(mode), findings_(mode == TriageMode::kErrors || mode == TriageMode::kUnknown) {}

  // Step 1: indexes the usable existing objects by UID, the error events of
  // earlier runs apart; the others are removed (but under kSourceErrors) and,
  // where they are findings, errors.
  void IndexObjects(const std::vector<StoredObject>& existing, log::Logger& standard) {
    std::unordered_set<std::string_view> listed;  // every path seen so far
    index_.reserve(existing.size());
    index_order_.reserve(existing.size());
    listed.reserve(existing.size());
    for (const StoredObject& object : existing) {
      if (!listed.insert(object.path).second) {
        // The same resource listed again: it must be neither written nor
        // deleted twice (a deletion would take the object just written).
        standard.Printf("skipping duplicate remove path: %q", object.path);
        continue;
      }
      if (!object.readable) {
        Reject(object, !object.error.ok() && !object.error.text().empty()
                           ? Errorf("existing unreadable data %q: %s", object.path, object.error)
                           : Errorf("existing missing data %q", object.path));
        continue;
      }
      if (!object.one_uid) {
        Reject(object, Errorf("expect single event %q: %d", object.path, object.events));
        continue;
      }
      if (!object.error.ok()) {
        Reject(object, Errorf("existing missing UID %q: %s", object.path, object.error));
        continue;
      }
      if (IsErrorEvent(object)) {
        if (error_index_.emplace(object.uid, StoredErrorEvent{object.path, object.etag, object.error_text, object.shown})
                .second) {
          error_order_.push_back(object.uid);
        } else {
          result_.to_remove.push_back({object.path, object.shown});
        }
        continue;
      }
      if (mode_ == TriageMode::kSourceErrors) continue;
      if (index_.contains(object.uid)) {
        Reject(object, Errorf("duplicate UID %q: %q", object.path, object.uid));
        continue;
      }
      index_.emplace(object.uid, &object);
      index_order_.push_back(&object);
    }
  }

  // Step 2: each group is written, or unchanged where its object holds the
  // same events; it takes along the error event an earlier run stored in its
  // place. Returns the UIDs of the groups.
  std::unordered_set<std::string_view> MatchGroups(const std::vector<EventGroup>& groups, const SeenForms& known) {
    std::unordered_set<std::string_view> seen;  // the groups' UIDs
    seen.reserve(groups.size());
    for (const EventGroup& group : groups) {
      if (group.uid_error.ok() && group.uid.starts_with(kErrorEventUidPrefix)) {
        // An error event of this run: it stays where an earlier run's says the same.
        StoredErrorEvent stored = TakeErrorEvent(group.uid);
        if (!stored.path.empty() && ErrorTextDigest(*group.events[0]) == stored.text) {
          ++result_.unchanged;
        } else {
          result_.to_write.push_back({group, stored.path, stored.etag, {}});
        }
        continue;
      }
      // The error event an earlier run stored for this group's event, if any.
      StoredErrorEvent error_event =
          error_index_.empty() ? StoredErrorEvent() : TakeErrorEvent(ErrorEventUid(*group.events[0]));
      if (!group.uid_error.ok()) {
        if (findings_) {
          errors_.push_back(Errorf("source missing UID %q: %s", group.events[0]->name(), group.uid_error));
        }
        result_.to_write.push_back({group, "", "", std::move(error_event)});
        continue;
      }
      seen.insert(group.uid);
      auto found = index_.find(group.uid);
      if (found == index_.end() && IsMasterless(group) && MatchSplitInstances(group, known, seen)) continue;
      if (found == index_.end()) {
        result_.to_write.push_back({group, "", "", std::move(error_event)});
        continue;
      }
      const StoredObject& object = *found->second;
      if (mode_ != TriageMode::kAll && SameGroup(group, object, known)) {
        ++result_.unchanged;
        if (!error_event.path.empty()) result_.to_remove.push_back({error_event.path, error_event.shown});
        continue;
      }
      result_.to_write.push_back({group, object.path, object.etag, std::move(error_event)});
    }
    return seen;
  }

  // Step 3: removes what the feed no longer has (seen: the groups' UIDs),
  // then the error events whose fault is gone.
  void SweepUnseen(const std::unordered_set<std::string_view>& seen) {
    const bool removes_unknown = mode_ == TriageMode::kUnknown || mode_ == TriageMode::kAll;
    for (const StoredObject* object : index_order_) {
      if (seen.contains(object->uid)) continue;
      // An object under a derived UID the feed no longer yields is an
      // earlier form of a feed event: removed under every policy.
      if (!removes_unknown && !IsDerivedUid(object->uid)) {
        ++result_.unchanged;
        continue;
      }
      result_.to_remove.push_back({object->path, object->shown});
    }
    // The fault these error events told of is gone, or an earlier version of
    // this program made them.
    for (const std::string& uid : error_order_) {
      auto found = error_index_.find(uid);
      if (found != error_index_.end()) result_.to_remove.push_back({found->second.path, found->second.shown});
    }
  }

  Triage Finish() {
    result_.error = Error::Combine(errors_);
    return std::move(result_);
  }

 private:
  // A group of instances without their master whose instances are stored
  // split, each under a UID of its own: each instance is matched as a group
  // of its own. False, with nothing done, when none is stored so.
  bool MatchSplitInstances(const EventGroup& group, const SeenForms& known,
                           std::unordered_set<std::string_view>& seen) {
    std::vector<EventGroup> instances = SplitInstances(group);
    if (std::none_of(instances.begin(), instances.end(),
                     [&](const EventGroup& instance) { return index_.contains(instance.uid); })) {
      return false;
    }
    for (EventGroup& instance : instances) {
      seen.insert(split_uids_.emplace_back(instance.uid));
      auto stored = index_.find(instance.uid);
      StoredErrorEvent instance_error = TakeErrorEvent(ErrorEventUid(*instance.events[0]));
      if (stored == index_.end()) {
        result_.to_write.push_back({std::move(instance), "", "", std::move(instance_error)});
      } else if (mode_ != TriageMode::kAll && SameGroup(instance, *stored->second, known)) {
        ++result_.unchanged;
        if (!instance_error.path.empty()) result_.to_remove.push_back({instance_error.path, instance_error.shown});
      } else {
        result_.to_write.push_back(
            {std::move(instance), stored->second->path, stored->second->etag, std::move(instance_error)});
      }
    }
    return true;
  }

  // The indexed error event of a UID, taken out of the index (one with an
  // empty path when there is none).
  StoredErrorEvent TakeErrorEvent(const std::string& uid) {
    auto found = error_index_.find(uid);
    if (found == error_index_.end()) return StoredErrorEvent();
    StoredErrorEvent stored = std::move(found->second);
    error_index_.erase(found);
    return stored;
  }

  void Reject(const StoredObject& object, Error error) {
    if (mode_ != TriageMode::kSourceErrors) result_.to_remove.push_back({object.path, object.shown});
    if (findings_ && !error.ok()) errors_.push_back(std::move(error));
  }

  const TriageMode mode_;
  const bool findings_;  // whether unusable objects and failed comparisons are errors
  Triage result_;
  std::vector<Error> errors_;
  std::unordered_map<std::string_view, const StoredObject*> index_;
  std::vector<const StoredObject*> index_order_;  // in the order they were indexed
  std::deque<std::string> split_uids_;  // the UIDs of split instances, which the matched UIDs view
  std::unordered_map<std::string, StoredErrorEvent> error_index_;  // error events by UID
  std::vector<std::string> error_order_;                            // their UIDs as listed
};

}  // namespace

// A masterless group whose split instances are indexed was split by an
// earlier run because the server refused it whole; MatchGroups matches it as
// those instances.
Triage TriageEvents(const std::vector<EventGroup>& groups, const std::vector<StoredObject>& existing, TriageMode mode,
                    log::Logger& standard, const SeenForms& known) {
  Triager triager(mode);
  triager.IndexObjects(existing, standard);
  triager.SweepUnseen(triager.MatchGroups(groups, known));
  return triager.Finish();
}

}  // namespace ferrow::sync
