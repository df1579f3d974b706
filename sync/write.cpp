#include "sync/write.h"

#include <set>

#include "build_config.h"
#include "platform/text/format.h"
#include "sync/repair.h"

namespace ferrow::sync {
namespace {

// Adds the TZID parameter values of a component's properties, and of those of
// the components nested in it, to names.
void CollectZoneNames(const ical::Component& component, std::set<std::string, std::less<>>& names) {
  for (const ical::Property& prop : component.props()) {
    for (const ical::Param& param : prop.params()) {
      if (param.name != "TZID") continue;
      for (const std::string& value : param.values) names.insert(value);
    }
  }
  for (const auto& child : component.children()) CollectZoneNames(*child, names);
}

}  // namespace

std::vector<std::shared_ptr<ical::Component>> FeedTimezones(const ical::Component& calendar) {
  std::vector<std::shared_ptr<ical::Component>> zones;
  for (const auto& child : calendar.children()) {
    if (child->name() == "VTIMEZONE") zones.push_back(child);
  }
  return zones;
}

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

std::shared_ptr<ical::Component> WrapEvents(
    const std::vector<std::shared_ptr<ical::Component>>& events,
    const std::vector<std::shared_ptr<ical::Component>>& feed_timezones) {
  std::shared_ptr<ical::Component> calendar = ical::Component::Make("VCALENDAR");
  ical::SetText(*calendar, "VERSION", "2.0");
  ical::SetText(*calendar, "PRODID",
                std::string("-//") + std::string(kPublisherDomain) + "//NONSGML " +
                    std::string(kProgramName) + "//EN");
  if (!feed_timezones.empty()) {
    std::set<std::string, std::less<>> names;
    for (const auto& event : events) CollectZoneNames(*event, names);
    for (const auto& zone : feed_timezones) {
      if (names.empty()) break;
      const ical::Property* tzid = zone->Prop("TZID");
      if (!tzid) continue;
      auto it = names.find(tzid->value());
      if (it == names.end()) continue;
      names.erase(it);  // each zone once: a later definition of the same TZID is passed over
      calendar->children().push_back(zone);
    }
  }
  for (const auto& event : events) calendar->children().push_back(event);
  return calendar;
}

std::shared_ptr<ical::Component> WrapEvent(
    const std::shared_ptr<ical::Component>& event,
    const std::vector<std::shared_ptr<ical::Component>>& feed_timezones) {
  return WrapEvents({event}, feed_timezones);
}

void WriteEvents(WriteTarget target, const std::vector<GroupWrite>& writes,
                 const std::vector<std::shared_ptr<ical::Component>>& timezones, System& system,
                 std::vector<Error>& destination_errors, log::Logger& progress,
                 log::Logger& standard) {
  progress.Printf("…writing events: %d to write to %q", writes.size(), target.calendar_path);
  for (size_t i = 0; i < writes.size(); ++i) {
    const GroupWrite& write = writes[i];
    Error unfit;
    for (const auto& event : write.group.events) {
      Error e = FixEvent(*event, system.Now());
      if (!unfit) unfit = e;
    }
    std::shared_ptr<ical::Component> calendar = WrapEvents(write.group.events, timezones);
    const std::string fresh = NewObjectPath(target, i);
    const bool replaces = !write.path.empty();
    caldav::PutCondition condition;
    if (replaces) {
      condition.if_match = write.etag;
    } else {
      condition.if_none_match = true;
    }
    int status = 0;
    Result<std::string> written =
        unfit ? Result<std::string>(unfit)
              : target.client.Put(replaces ? write.path : fresh, *calendar, condition, &status);
    if (written.ok()) {
      progress.Printf("…wrote event: %d at %q", i + 1, written.value());
      continue;
    }
    Error first = written.error();
    if (status == 412) {
      // Someone else's version stands there (or the fresh name is taken):
      // leave it to the next run, which lists it anew.
      destination_errors.push_back(first);
      standard.Printf("putcalendarobject: %s", first);
      continue;
    }
    calendar->children() = {ErrorEvent(*write.group.events[0], fresh, system.Now(), standard)};
    Result<std::string> retry =
        target.client.Put(NewObjectPath(target, i, "-error"), *calendar, {.if_match = "", .if_none_match = true});
    if (retry.ok()) {
      progress.Printf("…wrote error event: %d at %q", i + 1, retry.value());
      continue;
    }
    destination_errors.push_back(first);
    destination_errors.push_back(retry.error());
    standard.Printf("putcalendarobject: %s", first);
    standard.Printf("putcalendarobject-retry: %s", retry.error());
  }
}

}  // namespace ferrow::sync
