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

std::string ObjectPath(const WriteTarget& target, size_t index) {
  return target.calendar_path + target.run_identifier + std::to_string(index);
}

}  // namespace

std::vector<std::shared_ptr<ical::Component>> FeedTimezones(const ical::Component& calendar) {
  std::vector<std::shared_ptr<ical::Component>> zones;
  for (const auto& child : calendar.children()) {
    if (child->name() == "VTIMEZONE") zones.push_back(child);
  }
  return zones;
}

std::shared_ptr<ical::Component> wrapEvent(
    const std::shared_ptr<ical::Component>& event,
    const std::vector<std::shared_ptr<ical::Component>>& feed_timezones) {
  std::shared_ptr<ical::Component> calendar = ical::Component::Make("VCALENDAR");
  ical::SetText(*calendar, "VERSION", "2.0");
  ical::SetText(*calendar, "PRODID",
                std::string("-//") + std::string(kPublisherDomain) + "//NONSGML " +
                    std::string(kProgramName) + "//EN");
  if (!feed_timezones.empty()) {
    std::set<std::string, std::less<>> names;
    CollectZoneNames(*event, names);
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
  calendar->children().push_back(event);
  return calendar;
}

void writeEvents(WriteTarget target, const std::vector<std::shared_ptr<ical::Component>>& events,
                 const std::vector<std::shared_ptr<ical::Component>>& timezones, System& system,
                 std::vector<Error>& destination_errors, log::Logger& progress,
                 log::Logger& standard) {
  progress.Printf("…writing events: %d to write to %q", events.size(), target.calendar_path);
  for (size_t i = 0; i < events.size(); ++i) {
    const std::shared_ptr<ical::Component>& event = events[i];
    fixEvent(*event);
    std::shared_ptr<ical::Component> calendar = wrapEvent(event, timezones);
    std::string path = ObjectPath(target, i);
    Result<caldav::CalendarObject> written = target.client.Put(path, *calendar);
    if (written.ok()) {
      progress.Printf("…wrote event: %d at %q", i + 1, written.value.path);
      continue;
    }
    Error first = written.error;
    calendar->children() = {errorEvent(*event, path, system.Now(), standard)};
    Result<caldav::CalendarObject> retry = target.client.Put(path + "-error", *calendar);
    if (retry.ok()) {
      progress.Printf("…wrote error event: %d at %q", i + 1, retry.value.path);
      continue;
    }
    destination_errors.push_back(first);
    destination_errors.push_back(retry.error);
    standard.Printf("putcalendarobject: %s", first);
    standard.Printf("putcalendarobject-retry: %s", retry.error);
  }
}

}  // namespace ferrow::sync
