#include "sync/write.h"

#include <cctz/civil_time.h>

#include <set>

#include "build_config.h"
#include "platform/text/format.h"
#include "platform/text/quote.h"

namespace ferrow::sync {
namespace {

// A SUMMARY value made valid TEXT with its valid escapes kept (see fixEvent).
std::string MendText(std::string_view raw) {
  std::string value = ToValidUtf8(raw);
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\':
        if (i + 1 < value.size()) {
          char next = value[i + 1];
          if (next == '\\' || next == ',' || next == ';' || next == 'n' || next == 'N') {
            out += c;
            out += next;
            ++i;
            break;
          }
        }
        out += "\\\\";
        break;
      case ',':
      case ';':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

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

void fixEvent(ical::Component& event) {
  std::vector<const ical::Property*> summaries = event.Props("SUMMARY");
  if (summaries.size() != 1) return;
  std::string value = MendText(summaries[0]->value());
  event.RemoveProps("SUMMARY");
  event.AddProp(ical::Property("SUMMARY", std::move(value)));
}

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

std::shared_ptr<ical::Component> errorEvent(const ical::Component& event, std::string_view object_path,
                                            std::chrono::system_clock::time_point now,
                                            log::Logger& standard) {
  std::shared_ptr<ical::Component> error_event = ical::Component::Make("VEVENT");
  ical::SetDateTime(*error_event, "DTSTAMP", now);
  ical::SetText(*error_event, "UID",
                std::string(kErrorEventUidPrefix) + "-" + std::string(object_path));
  for (std::string_view name : {std::string_view("SUMMARY"), std::string_view("DESCRIPTION")}) {
    Result<std::string> text = ical::GetText(event, name);
    if (!text.ok()) {
      standard.Printf("property %q: %s", name, text.error);
      continue;
    }
    ical::SetText(*error_event, name, "Calendar Error: " + text.value);
  }
  cctz::civil_day day;
  Result<ical::DateTime> start = ical::GetDateTime(event, "DTSTART", cctz::utc_time_zone());
  if (start.ok()) {
    day = cctz::civil_day(cctz::convert(start.value.instant, start.value.zone));
  } else {
    ical::SetText(*error_event, "COMMENT", "Calendar Error:\n" + start.error.text());
    day = cctz::civil_day(cctz::convert(std::chrono::time_point_cast<std::chrono::seconds>(now),
                                        cctz::utc_time_zone()));
  }
  ical::SetDate(*error_event, "DTSTART", day);
  ical::SetDate(*error_event, "DTEND", day + 1);
  return error_event;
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
