#include "sync/triage.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "build_config.h"
#include "platform/text/format.h"
#include "sync/equal.h"
#include "sync/mirror.h"
#include "sync/repair.h"
#include "sync/zones.h"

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
// its start and title (a copy, also when other properties differ; copy_of is
// then the UID that master is written under), or when it has no start; else
// the UID it is written under as an event of its own: uid, "-" and its
// DTSTART value; where that is taken (by a UID of the feed, wherever it
// stands in the feed, or by an earlier master), also "-" and a digest of its
// title; and where that is taken too, "-2", "-3" and so on: the first that
// is free, the same on every run of the same feed.
std::optional<std::string> FurtherMasterUid(const std::string& uid, const std::vector<KeptMaster>& kept,
                                            const KeptMaster& further, const ical::Component& event,
                                            const std::unordered_set<std::string>& taken, std::string& copy_of) {
  copy_of = uid;
  for (const KeptMaster& master : kept) {
    if (master.start == further.start && master.title == further.title) {
      copy_of = master.uid;
      return std::nullopt;
    }
  }
  if (!further.start) return std::nullopt;
  std::string other = uid + "-" + std::string(event.Prop("DTSTART")->value());
  if (!taken.contains(other)) return other;
  other += "-" + HexDigest(further.title).substr(0, 8);
  // Each step passes one taken UID at most: the loop ends within taken's size.
  std::string free = other;
  for (size_t n = 2; taken.contains(free); ++n) free = other + "-" + std::to_string(n);
  return free;
}

// A copy of an event (its alarms shared) under another UID.
std::shared_ptr<ical::Component> CopyUnder(const ical::Component& event, const std::string& uid) {
  std::shared_ptr<ical::Component> copy = ical::Component::Make(std::string(event.name()));
  copy->props() = event.props();
  copy->children() = event.children();
  ical::SetText(*copy, "UID", uid);
  return copy;
}

}  // namespace

SplitMasters SplitFurtherMasters(const std::vector<std::shared_ptr<ical::Component>>& events) {
  SplitMasters out;
  // Every UID of the feed is taken before any is derived, so that a derived
  // UID never lands on one that comes later in the feed.
  std::unordered_set<std::string> taken;
  for (const std::shared_ptr<ical::Component>& event : events) {
    Result<std::string> uid = ical::GetText(*event, "UID");
    if (uid.ok()) taken.insert(std::move(uid.value()));
  }
  std::unordered_map<std::string, std::vector<KeptMaster>> masters;  // feed UID -> masters kept
  for (const std::shared_ptr<ical::Component>& event : events) {
    if (event->Prop("RECURRENCE-ID") != nullptr) continue;
    Result<std::string> uid = ical::GetText(*event, "UID");
    if (!uid.ok()) continue;
    std::vector<KeptMaster>& kept = masters[uid.value()];
    KeptMaster master{TimeKey(*event, "DTSTART"), Title(*event), uid.value()};
    if (kept.empty()) {
      kept.push_back(std::move(master));
      continue;
    }
    std::string copy_of;
    std::optional<std::string> other = FurtherMasterUid(uid.value(), kept, master, *event, taken, copy_of);
    if (!other) {
      // A copy of a master written under a UID of its own goes along with
      // it, so that grouping leaves it out as that master's copy.
      if (copy_of != uid.value()) ical::SetText(*event, "UID", copy_of);
      continue;
    }
    out.lines.emplace(event.get(), Format("duplicate event %q with another start or title: written as %q",
                                          uid.value(), *other));
    ical::SetText(*event, "UID", *other);
    taken.insert(*other);
    master.uid = std::move(*other);
    kept.push_back(std::move(master));
  }
  return out;
}

GroupedEvents GroupEventsQuietly(const std::vector<std::shared_ptr<ical::Component>>& events) {
  return GroupEventsQuietly(events, SplitFurtherMasters(events));
}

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
    std::string uid = InstanceUid(group.uid, *event);
    std::shared_ptr<ical::Component> alone = CopyUnder(*event, uid);
    alone->RemoveProps("RECURRENCE-ID");
    out.push_back(EventGroup{std::move(uid), Error(), {std::move(alone)}});
  }
  return out;
}

// The first of two copies is kept, so that every run keeps the same one. The
// lines are returned rather than logged: the run groups the feed while the
// calendar is still being read, and logs them when it comes to the decision.
GroupedEvents GroupEventsQuietly(const std::vector<std::shared_ptr<ical::Component>>& events,
                                 const SplitMasters& split) {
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
    std::string key = InstanceKey(*event);
    if (auto line = split.lines.find(event.get()); line != split.lines.end()) out.lines.push_back(line->second);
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

// A copy of a group under another UID: each event a copy (its alarms
// shared) with that UID.
EventGroup Renamed(const EventGroup& group, std::string uid) {
  EventGroup out{uid, Error(), {}};
  out.events.reserve(group.events.size());
  for (const std::shared_ptr<ical::Component>& event : group.events) out.events.push_back(CopyUnder(*event, uid));
  return out;
}

// One triage, in three steps over the same state: index the existing objects,
// match the groups against them, sweep what the feed no longer has.
class Triager {
 public:
  Triager(TriageMode mode, std::string_view mirror, const SeenForms& known, const ZoneNames& feed_zones)
      : mode_(mode),
        findings_(mode == TriageMode::kErrors || mode == TriageMode::kUnknown),
        mirror_(mirror),
        known_(known),
        feed_zones_(feed_zones) {}

  // Step 1: indexes the usable existing objects of this mirror by UID, the
  // error events of earlier runs apart; its others are removed (but under
  // kSourceErrors) and, where they are findings, errors. Of the objects
  // that are not this mirror's, the usable ones of the unnamed mirror and of
  // nobody are indexed to be taken over, the UIDs of other mirrors' are
  // noted as taken, and nothing else is looked at.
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
      const Owner owner = OwnerOf(object.mark, object.path, mirror_);
      if (owner != Owner::kThis) {
        IndexOthers(object, owner);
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
          result_.to_remove.push_back({object.path, object.etag, object.shown});
        }
        continue;
      }
      if (mode_ == TriageMode::kSourceErrors) continue;
      auto [at, fresh] = index_.emplace(object.uid, Indexed{&object, owner});
      if (!fresh && at->second.owner == Owner::kThis) {
        Reject(object, Errorf("duplicate UID %q: %q", object.path, object.uid));
        continue;
      }
      if (!fresh) {
        // The mirror's own object goes before one it would take over.
        LeaveAlone(at->second.owner);
        at->second = Indexed{&object, owner};
      }
      index_order_.push_back(&object);
    }
  }

  // Step 2: each group is written, or unchanged where its object holds the
  // same events; it takes along the error event an earlier run stored in its
  // place. Returns the UIDs of the groups.
  std::unordered_set<std::string_view> MatchGroups(const std::vector<EventGroup>& groups, log::Logger& standard) {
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
      if (!group.uid_error.ok()) {
        if (findings_) {
          errors_.push_back(Errorf("source missing UID %q: %s", group.events[0]->name(), group.uid_error));
        }
        result_.to_write.push_back({group, "", "", ErrorEventOf(group)});
        continue;
      }
      auto found = index_.find(group.uid);
      if (found == index_.end() && taken_.contains(group.uid)) {
        // Another mirror's object has the UID: the group goes in beside it,
        // under a UID of this mirror's own.
        EventGroup renamed = Renamed(group, TakenUid(mirror_, group.uid));
        seen.insert(renamed_uids_.emplace_back(renamed.uid));
        found = index_.find(renamed.uid);
        if (found == index_.end() || found->second.owner != Owner::kThis) {
          standard.Printf("event %q is mirror %q's: mirror %q writes its own as %q", group.uid,
                          taken_.at(group.uid), MarkOf(mirror_), renamed.uid);
        }
        Match(renamed, found);
        continue;
      }
      seen.insert(group.uid);
      if (found == index_.end() && IsMasterless(group) && MatchSplitInstances(group, seen)) continue;
      Match(group, found);
    }
    return seen;
  }

  // Step 3: removes what the feed no longer has (seen: the groups' UIDs),
  // then the error events whose fault is gone. Objects that were to be taken
  // over and were not stay as they are.
  void SweepUnseen(const std::unordered_set<std::string_view>& seen) {
    const bool removes_unknown = mode_ == TriageMode::kUnknown || mode_ == TriageMode::kAll;
    for (const StoredObject* object : index_order_) {
      if (seen.contains(object->uid)) continue;
      const Owner owner = index_.at(object->uid).owner;
      if (index_.at(object->uid).object != object) continue;  // displaced by the mirror's own
      if (owner != Owner::kThis) {
        LeaveAlone(owner);
        continue;
      }
      // An object under a derived UID the feed no longer yields is an
      // earlier form of a feed event: removed under every policy.
      if (!removes_unknown && !IsDerivedUid(object->uid)) {
        ++result_.unchanged;
        continue;
      }
      result_.to_remove.push_back({object->path, object->etag, object->shown});
    }
    // The fault these error events told of is gone, or an earlier version of
    // this program made them.
    for (const std::string& uid : error_order_) {
      auto found = error_index_.find(uid);
      if (found != error_index_.end()) result_.to_remove.push_back({found->second.path, found->second.etag, found->second.shown});
    }
  }

  Triage Finish() {
    result_.error = Error::Combine(errors_);
    return std::move(result_);
  }

 private:
  // An indexed object and whose it is: this mirror's, or one to take over
  // (the unnamed mirror's, or nobody's).
  struct Indexed {
    const StoredObject* object;
    Owner owner;
  };

  // Step 1 for an object that is not this mirror's.
  void IndexOthers(const StoredObject& object, Owner owner) {
    const bool usable = object.readable && object.one_uid && object.error.ok();
    if (owner == Owner::kOther) {
      if (usable) taken_.emplace(object.uid, object.mark);
      return;
    }
    if (!usable || IsErrorEvent(object) || mode_ == TriageMode::kSourceErrors ||
        !index_.emplace(object.uid, Indexed{&object, owner}).second) {
      LeaveAlone(owner);
      return;
    }
    index_order_.push_back(&object);
  }

  // An object of nobody's that stays as it is counts in left_alone.
  void LeaveAlone(Owner owner) {
    if (owner == Owner::kNobody) ++result_.left_alone;
  }

  // The error event an earlier run of this mirror stored for the group's
  // first event, taken out of the index (none with an empty path).
  StoredErrorEvent ErrorEventOf(const EventGroup& group) {
    return error_index_.empty() ? StoredErrorEvent() : TakeErrorEvent(ErrorEventUid(*group.events[0], mirror_));
  }

  // Step 2 for a group whose UID reads, found: the indexed object of its
  // UID, if any. An object to take over is written over, marked, also when
  // it holds the same events.
  void Match(const EventGroup& group, std::unordered_map<std::string_view, Indexed>::iterator found) {
    StoredErrorEvent error_event = ErrorEventOf(group);
    if (found == index_.end()) {
      result_.to_write.push_back({group, "", "", std::move(error_event)});
      return;
    }
    const StoredObject& object = *found->second.object;
    if (found->second.owner == Owner::kThis && mode_ != TriageMode::kAll && Unchanged(group, object)) {
      ++result_.unchanged;
      if (!error_event.path.empty()) result_.to_remove.push_back({error_event.path, error_event.etag, error_event.shown});
      return;
    }
    found->second.owner = Owner::kThis;  // taken over: no longer left alone
    result_.to_write.push_back({group, object.path, object.etag, std::move(error_event)});
  }

  // Whether the object stays as it is for the group: the same events, and
  // no zone they name missing from the object where the group would bring
  // its definition. A group that names a zone the feed does not define
  // either would leave the object as it was: it is not rewritten for that,
  // or it would be on every run.
  bool Unchanged(const EventGroup& group, const StoredObject& object) const {
    if (!SameGroup(group, object, known_)) return false;
    return !object.undefined_zone || !DefinesEveryZoneNamed(group.events, feed_zones_);
  }

  // A group of instances without their master whose instances are stored
  // split, each under a UID of its own: each instance is matched as a group
  // of its own. False, with nothing done, when none is stored so.
  bool MatchSplitInstances(const EventGroup& group, std::unordered_set<std::string_view>& seen) {
    std::vector<EventGroup> instances = SplitInstances(group);
    if (std::none_of(instances.begin(), instances.end(),
                     [&](const EventGroup& instance) { return index_.contains(instance.uid); })) {
      return false;
    }
    for (EventGroup& instance : instances) {
      seen.insert(split_uids_.emplace_back(instance.uid));
      Match(instance, index_.find(instance.uid));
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
    if (mode_ != TriageMode::kSourceErrors) result_.to_remove.push_back({object.path, object.etag, object.shown});
    if (findings_ && !error.ok()) errors_.push_back(std::move(error));
  }

  const TriageMode mode_;
  const bool findings_;  // whether unusable objects and failed comparisons are errors
  const std::string_view mirror_;
  const SeenForms& known_;
  const ZoneNames& feed_zones_;
  Triage result_;
  std::vector<Error> errors_;
  std::unordered_map<std::string_view, Indexed> index_;
  std::vector<const StoredObject*> index_order_;  // in the order they were indexed
  std::unordered_map<std::string_view, std::string_view> taken_;  // other mirrors' UIDs, with their marks
  std::deque<std::string> split_uids_;  // the UIDs of split instances, which the matched UIDs view
  std::deque<std::string> renamed_uids_;  // the UIDs of groups written under TakenUid, likewise
  std::unordered_map<std::string, StoredErrorEvent> error_index_;  // error events by UID
  std::vector<std::string> error_order_;                            // their UIDs as listed
};

}  // namespace

// A masterless group whose split instances are indexed was split by an
// earlier run because the server refused it whole; MatchGroups matches it as
// those instances.
Triage TriageEvents(const std::vector<EventGroup>& groups, const std::vector<StoredObject>& existing, TriageMode mode,
                    log::Logger& standard, const SeenForms& known, const ZoneNames& feed_zones,
                    std::string_view mirror) {
  Triager triager(mode, mirror, known, feed_zones);
  triager.IndexObjects(existing, standard);
  triager.SweepUnseen(triager.MatchGroups(groups, standard));
  return triager.Finish();
}

}  // namespace ferrow::sync
