#include "sync/write.h"

#include <algorithm>

#include "build_config.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "sync/mirror.h"
#include "sync/repair.h"
#include "sync/zones.h"

namespace ferrow::sync {

std::vector<std::shared_ptr<ical::Component>> FeedTimezones(const ical::Component& calendar) {
  std::vector<std::shared_ptr<ical::Component>> zones;
  for (const auto& child : calendar.children()) {
    if (child->name() == "VTIMEZONE") zones.push_back(child);
  }
  return zones;
}

// The run identifier in every new path keeps a write of this run off the
// objects of earlier runs.
std::string NewObjectPath(const WriteTarget& target, size_t index, std::string_view suffix) {
  std::string path = target.calendar_path;
  if (!path.ends_with('/')) path += '/';
  path += target.run_identifier;
  path += '-';
  path += std::to_string(index);
  path += suffix;
  path += ".ics";
  return path;
}

// The zones the events name travel with them, so that each stored object is
// a whole calendar by RFC 5545 and a reader can resolve every TZID in it.
std::shared_ptr<ical::Component> WrapEvents(
    const std::vector<std::shared_ptr<ical::Component>>& events,
    const std::vector<std::shared_ptr<ical::Component>>& feed_timezones) {
  std::shared_ptr<ical::Component> calendar = ical::Component::Make("VCALENDAR");
  ical::SetText(*calendar, "VERSION", "2.0");
  ical::SetText(*calendar, "PRODID",
                std::string("-//") + std::string(kPublisherDomain) + "//NONSGML " +
                    std::string(kProgramName) + "//EN");
  if (!feed_timezones.empty()) {
    ZoneNames names;
    for (const auto& event : events) {
      ForEachZoneNamed(*event, [&names](std::string_view name) {
        names.emplace(name);
        return true;
      });
    }
    for (const auto& zone : feed_timezones) {
      if (names.empty()) break;
      const ical::Property* tzid = zone->Prop("TZID");
      if (!tzid) continue;
      auto it = names.find(ZoneName(tzid->value()));
      if (it == names.end()) continue;
      names.erase(it);  // each zone once: a later definition of the same TZID is passed over
      calendar->children().push_back(zone);
    }
  }
  for (const auto& event : events) calendar->children().push_back(event);
  return calendar;
}

std::string RefusalText(std::string_view text) {
  constexpr size_t kMost = 300;
  std::string out;
  out.reserve(std::min(text.size(), kMost + 8));
  bool space = false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  out = ical::CleanText(out);
  if (out.size() > kMost) {
    size_t cut = kMost;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    out.resize(cut);
    out += " […]";
  }
  return out;
}

namespace {

// One call of WriteEvents. Each group's turn (its write; when that fails, its
// error event, or for a new group without its master the writes of its
// instances) is decided in Start and the completions it passes on, and
// nowhere else. A group's progress lines are held until its turn is over and
// then printed with the number of groups whose turn is over by then (one at
// a time: the group's own number), so that they come in the order of their
// numbers; destination errors are kept by group and passed on in the groups'
// order, whatever order the answers came in.
class Writing {
 public:
  Writing(const WriteTarget& target, const std::vector<GroupWrite>& writes,
          const std::vector<std::shared_ptr<ical::Component>>& timezones, System& system,
          std::vector<ObjectRemoval>& stale_error_events, log::Logger& progress, log::Logger& standard)
      : target_(target),
        writes_(writes),
        timezones_(timezones),
        system_(system),
        stale_error_events_(stale_error_events),
        progress_(progress),
        standard_(standard),
        errors_(writes.size()),
        lines_(writes.size()),
        open_(writes.size(), 0) {}

  // Starts the write of group i.
  void Start(size_t i) {
    ++under_way_;
    open_[i] = 1;
    const GroupWrite& write = writes_[i];
    Error unfit;
    for (const auto& event : write.group.events) {
      Error e = FixEvent(*event, system_.Now());
      if (unfit.ok()) unfit = e;
      MarkSent(*event);
    }
    std::shared_ptr<ical::Component> calendar = WrapEvents(write.group.events, timezones_);
    const bool replaces = !write.path.empty();
    caldav::PutCondition condition;
    if (replaces) {
      condition.if_match = write.etag;
    } else {
      condition.if_none_match = true;
    }
    auto done = [this, i, calendar](Result<std::string> written, int status) {
      Written(i, calendar, std::move(written), status);
    };
    if (!unfit.ok()) {
      done(unfit, 0);
      return;
    }
    Put(replaces ? write.path : NewObjectPath(target_, i), *calendar, condition, std::move(done));
  }

  // Groups whose turn is not over.
  size_t under_way() const { return under_way_; }

  // The destination errors, group by group.
  void HandOn(std::vector<Error>& destination_errors) {
    for (std::vector<Error>& errors : errors_) {
      for (Error& e : errors) destination_errors.push_back(std::move(e));
    }
  }

 private:
  void Written(size_t i, const std::shared_ptr<ical::Component>& calendar, Result<std::string> written,
               int status) {
    const GroupWrite& write = writes_[i];
    const bool replaces = !write.path.empty();
    const std::string fresh = NewObjectPath(target_, i);
    const StoredErrorEvent& stored = write.error_event;
    if (written.ok()) {
      Hold(i, kWroteEvent, written.value());
      Count(replaces ? &WriteCounts::replaced : &WriteCounts::added);
      // The fault the earlier error event told of is gone.
      if (!stored.path.empty()) stale_error_events_.push_back({stored.path, stored.etag, stored.shown});
      return Close(i);
    }
    Error first = written.error();
    if (status == 412) {
      // Someone else's version is there (or the fresh name is taken): leave
      // it to the next run, which lists the calendar anew and settles it.
      errors_[i].push_back(first);
      standard_.Printf("putcalendarobject: %s", first);
      return Close(i);
    }
    // A new group only: one refused in place of a stored object would leave
    // that object beside its split instances.
    if (!replaces && status >= 400 && status < 500 && IsMasterless(write.group)) {
      // Some servers (Radicale) refuse instances without their master. Each
      // instance is written as an event of its own, each with an error event
      // of its own; triage finds them on the next run (SplitInstances).
      if (!stored.path.empty()) stale_error_events_.push_back({stored.path, stored.etag, stored.shown});
      std::vector<EventGroup> instances = SplitInstances(write.group);
      standard_.Printf("instances of %q without their master: written as %d %s of their own", write.group.uid,
                       instances.size(), instances.size() == 1 ? "event" : "events");
      open_[i] += static_cast<int>(instances.size());
      for (size_t j = 0; j < instances.size(); ++j) {
        auto instance = std::make_shared<EventGroup>(std::move(instances[j]));
        MarkSent(*instance->events[0]);
        const std::string suffix = "-" + std::to_string(j + 1);
        const std::string path = NewObjectPath(target_, i, suffix);
        std::shared_ptr<ical::Component> alone = WrapEvents(instance->events, timezones_);
        Put(path, *alone, {.if_match = "", .if_none_match = true},
            [this, i, instance, suffix, path, alone](Result<std::string> put, int put_status) {
              if (put.ok()) {
                Hold(i, kWroteEvent, put.value());
                Count(&WriteCounts::added);
              } else if (put_status == 412) {
                errors_[i].push_back(put.error());
                standard_.Printf("putcalendarobject: %s", put.error());
              } else {
                return StandIn(i, alone, instance->events[0], instance->uid, path,
                               NewObjectPath(target_, i, suffix + "-error"), put.error(), StoredErrorEvent());
              }
              Close(i);
            });
      }
      return Close(i);
    }
    StandIn(i, calendar, write.group.events[0], write.group.uid, replaces ? write.path : fresh,
            NewObjectPath(target_, i, "-error"), first, stored);
  }

  // The error event of event (of the group uid, put at path) in calendar,
  // after the first write failed with first: kept where an earlier run
  // stored one that says the same, else put in the place of that one, or at
  // error_path when there is none; two destination errors when that fails
  // too.
  void StandIn(size_t i, const std::shared_ptr<ical::Component>& calendar,
               const std::shared_ptr<ical::Component>& event, const std::string& uid, const std::string& path,
               const std::string& error_path, const Error& first, const StoredErrorEvent& stored) {
    const std::string why = RefusalText(first.text());
    std::shared_ptr<ical::Component> error_event = ErrorEvent(*event, system_.Now(), standard_, why, target_.mirror);
    if (!stored.path.empty() && ErrorTextDigest(*error_event) == stored.text) {
      standard_.Printf("refused event %q at %q: %s", uid, path, why);
      Hold(i, kKeptErrorEvent, stored.path);
      Count(&WriteCounts::error_events);
      return Close(i);
    }
    calendar->children() = {error_event};
    const bool replaces = !stored.path.empty();
    caldav::PutCondition condition{.if_match = replaces ? stored.etag : "", .if_none_match = !replaces};
    Put(replaces ? stored.path : error_path, *calendar, condition,
                            [this, i, uid, path, why, first, calendar](Result<std::string> retry, int) {
                              if (retry.ok()) {
                                standard_.Printf("refused event %q at %q: %s", uid, path, why);
                                Hold(i, kWroteErrorEvent, retry.value());
                                Count(&WriteCounts::error_events);
                              } else {
                                errors_[i].push_back(first);
                                errors_[i].push_back(retry.error());
                                standard_.Printf("putcalendarobject: %s", first);
                                standard_.Printf("putcalendarobject-retry: %s", retry.error());
                              }
                              Close(i);
                            });
  }

  // Every PUT of the writing: the calendar's events marked as the mirror's
  // (the one place the mark is written), then sent.
  void Put(const std::string& path, ical::Component& calendar, const caldav::PutCondition& condition,
           caldav::Client::PutDone done) {
    MarkEvents(calendar, target_.mirror);
    target_.client.StartPut(path, calendar, condition, std::move(done));
  }

  void Count(size_t WriteCounts::*count) {
    if (target_.counts != nullptr) ++(target_.counts->*count);
  }

  // The progress lines of a group: each a format taking the group's number
  // and a path.
  static constexpr const char* kWroteEvent = "…wrote event: %d at %q";
  static constexpr const char* kWroteErrorEvent = "…wrote error event: %d at %q";
  static constexpr const char* kKeptErrorEvent = "…kept error event: %d at %q";

  // Keeps a progress line of group i until its turn is over.
  void Hold(size_t i, const char* format, std::string path) { lines_[i].push_back({format, std::move(path)}); }

  // One request chain of group i has ended; its turn is over with the last,
  // and its lines are printed with its number.
  void Close(size_t i) {
    if (--open_[i] != 0) return;
    --under_way_;
    const size_t number = ++ended_;
    for (const auto& [format, path] : lines_[i]) progress_.Printf(format, number, path);
    lines_[i].clear();
  }

  const WriteTarget& target_;
  const std::vector<GroupWrite>& writes_;
  const std::vector<std::shared_ptr<ical::Component>>& timezones_;
  System& system_;
  std::vector<ObjectRemoval>& stale_error_events_;
  log::Logger& progress_;
  log::Logger& standard_;
  std::vector<std::vector<Error>> errors_;
  std::vector<std::vector<std::pair<const char*, std::string>>> lines_;  // held, by group
  std::vector<int> open_;  // request chains of each group not yet ended
  size_t under_way_ = 0;
  size_t ended_ = 0;  // groups whose turn is over
};

}  // namespace

void WriteEvents(WriteTarget target, const std::vector<GroupWrite>& writes,
                 const std::vector<std::shared_ptr<ical::Component>>& timezones, System& system,
                 std::vector<Error>& destination_errors, std::vector<ObjectRemoval>& stale_error_events,
                 log::Logger& progress, log::Logger& standard) {
  progress.Printf("…writing events: %d to write to %q", writes.size(), target.calendar_path);
  Writing writing(target, writes, timezones, system, stale_error_events, progress, standard);
  // Groups are encoded as they are started: only a few more than can be in
  // flight wait their turn at a time. One at a time, a group starts when the
  // one before it is over, so that lines and requests keep the feed's order.
  const size_t window = target.jobs <= 1 ? 1 : 2 * target.jobs;
  for (size_t i = 0; i < writes.size(); ++i) {
    while (writing.under_way() >= window && target.client.Poll() > 0) {
    }
    writing.Start(i);
  }
  while (target.client.Poll() > 0) {
  }
  writing.HandOn(destination_errors);
}

}  // namespace ferrow::sync
