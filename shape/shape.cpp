#include "shape/shape.h"

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "build_config.h"
#include "shape/window.h"

namespace ferrow::shape {
namespace {

// The properties a busy-only copy loses (its alarms go as well).
constexpr std::string_view kDetails[] = {"DESCRIPTION", "LOCATION", "GEO",     "URL",        "ATTACH",   "ATTENDEE",
                                         "ORGANIZER",   "CONTACT",  "COMMENT", "CATEGORIES", "RESOURCES"};

// The texts of a field of event, its escapes resolved: one for the single
// ones (empty when absent), each element of each CATEGORIES.
std::vector<std::string> FieldTexts(const ical::Component& event, Field field) {
  auto single = [&](std::string_view name) {
    const ical::Property* prop = event.Prop(name);
    if (prop == nullptr) return std::string();
    std::vector<std::string> elements = ical::TextElements(prop->value());
    // A single text holds no list: its commas (escaped or not) are its own.
    std::string text = elements[0];
    for (size_t i = 1; i < elements.size(); ++i) text += "," + elements[i];
    return text;
  };
  switch (field) {
    case Field::kSummary:
      return {single("SUMMARY")};
    case Field::kDescription:
      return {single("DESCRIPTION")};
    case Field::kLocation:
      return {single("LOCATION")};
    case Field::kClass:
      return {single("CLASS")};
    case Field::kStatus:
      return {single("STATUS")};
    case Field::kCategories: {
      std::vector<std::string> out;
      for (const ical::Property* prop : event.Props("CATEGORIES")) {
        for (std::string& element : ical::TextElements(prop->value())) out.push_back(std::move(element));
      }
      if (out.empty()) out.emplace_back();
      return out;
    }
    case Field::kAny: {
      std::vector<std::string> out;
      for (Field f : {Field::kSummary, Field::kDescription, Field::kLocation, Field::kCategories}) {
        for (std::string& text : FieldTexts(event, f)) out.push_back(std::move(text));
      }
      return out;
    }
  }
  return {};
}

bool Matches(const ical::Component& event, const Filter& filter) {
  for (const std::string& text : FieldTexts(event, filter.field)) {
    if (filter.pattern.Find(text)) return true;
  }
  return false;
}

// A duration as an alarm's TRIGGER before the start: -P1W, -P1DT2H, -PT15M.
std::string Trigger(std::chrono::milliseconds lead) {
  long long s = std::chrono::duration_cast<std::chrono::seconds>(lead).count();
  std::string out = "-P";
  const long long days = s / 86400;
  s %= 86400;
  if (days > 0 && days % 7 == 0 && s == 0) return out + std::to_string(days / 7) + "W";
  if (days > 0) out += std::to_string(days) + "D";
  if (s == 0 && days > 0) return out;
  out += "T";
  if (s >= 3600) out += std::to_string(s / 3600) + "H";
  if (s % 3600 >= 60) out += std::to_string(s % 3600 / 60) + "M";
  if (s % 60 != 0 || s == 0) out += std::to_string(s % 60) + "S";
  return out;
}

bool RemoveAlarms(ical::Component& event) {
  auto& children = event.children();
  const size_t before = children.size();
  std::erase_if(children, [](const auto& child) { return child->name() == "VALARM"; });
  return children.size() != before;
}

bool SetSummary(ical::Component& event, std::string_view text) {
  Result<std::string> now = ical::GetText(event, "SUMMARY");
  if (now.ok() && now.value() == text && event.CountProps("SUMMARY") == 1) return false;
  ical::SetText(event, "SUMMARY", text);
  return true;
}

// Sets the one property of that name to value (not TEXT-escaped).
bool SetValue(ical::Component& event, std::string_view name, std::string_view value) {
  const ical::Property* now = event.Prop(name);
  if (now != nullptr && now->value() == value && now->params().empty() && event.CountProps(name) == 1) return false;
  event.RemoveProps(name);
  event.AddProp(ical::Property(std::string(name), std::string(value)));
  return true;
}

bool IsErrorEvent(const ical::Component& event) {
  return ical::FirstValue(&event, "UID").starts_with(kErrorEventUidPrefix);
}

}  // namespace

bool FiltersKeep(const ical::Component& event, const Choices& choices) {
  bool included = choices.includes.empty();
  for (const Filter& f : choices.includes) included = included || Matches(event, f);
  if (!included) return false;
  for (const Filter& f : choices.excludes) {
    if (Matches(event, f)) return false;
  }
  return true;
}

bool ChangeEvent(ical::Component& event, const Choices& choices) {
  bool changed = false;
  if (choices.busy_only) {
    changed |= SetSummary(event, "Busy");
    changed |= SetValue(event, "CLASS", "PRIVATE");
    for (std::string_view name : kDetails) {
      if (event.Prop(name) != nullptr) {
        event.RemoveProps(name);
        changed = true;
      }
    }
    changed |= RemoveAlarms(event);
  }
  if (!choices.prefix.empty()) {
    Result<std::string> summary = ical::GetText(event, "SUMMARY");
    changed |= SetSummary(event, choices.prefix + (summary.ok() ? summary.value() : ""));
  }
  if (choices.alarms == Alarms::kDrop) changed |= RemoveAlarms(event);
  if (choices.alarms == Alarms::kReplace) {
    Result<std::string> summary = ical::GetText(event, "SUMMARY");
    const std::string description = summary.ok() && !summary.value().empty() ? summary.value() : "Reminder";
    const std::string trigger = Trigger(choices.alarm_lead);
    // Already the one alarm it would get: unchanged.
    const auto& children = event.children();
    const bool same = children.size() == 1 && children[0]->name() == "VALARM" && children[0]->props().size() == 3 &&
                      ical::FirstValue(children[0].get(), "ACTION") == "DISPLAY" &&
                      ical::FirstValue(children[0].get(), "TRIGGER") == trigger &&
                      ical::GetText(*children[0], "DESCRIPTION").ok() &&
                      ical::GetText(*children[0], "DESCRIPTION").value() == description;
    if (!same) {
      RemoveAlarms(event);
      auto alarm = ical::Component::Make("VALARM");
      alarm->AddProp(ical::Property("ACTION", "DISPLAY"));
      alarm->AddProp(ical::Property("TRIGGER", trigger));
      ical::SetText(*alarm, "DESCRIPTION", description);
      event.children().push_back(std::move(alarm));
      changed = true;
    }
  }
  if (choices.transp != Transp::kKeep) {
    changed |= SetValue(event, "TRANSP", choices.transp == Transp::kOpaque ? "OPAQUE" : "TRANSPARENT");
  }
  return changed;
}

Counts ShapeEvents(std::vector<std::shared_ptr<ical::Component>>& events, const Choices& choices,
                   std::chrono::system_clock::time_point now, bool dry_run, log::Logger& progress) {
  Counts counts;
  if (!choices.Any()) {
    counts.kept = events.size();
    return counts;
  }
  // The groups by UID in order of first appearance; an event without UID, or
  // an error event, is a group of its own.
  std::vector<std::vector<std::shared_ptr<ical::Component>>> groups;
  std::map<std::string, size_t, std::less<>> by_uid;
  for (const auto& event : events) {
    std::string uid = ical::FirstValue(event.get(), "UID");
    if (uid.empty() || IsErrorEvent(*event)) {
      groups.push_back({event});
      continue;
    }
    auto [at, added] = by_uid.try_emplace(std::move(uid), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(event);
  }

  Window window;
  const ical::Instant start = std::chrono::time_point_cast<std::chrono::seconds>(now);
  if (choices.past) window.from = start - std::chrono::duration_cast<std::chrono::seconds>(*choices.past);
  if (choices.future) window.to = start + std::chrono::duration_cast<std::chrono::seconds>(*choices.future);

  std::set<const ical::Component*> left_out;
  for (auto& group : groups) {
    const ical::Component& first = *group.front();
    const std::string uid = ical::FirstValue(&first, "UID");
    const std::string summary = ical::FirstValue(&first, "SUMMARY");
    const std::string when = ical::StartText(&first);
    if (IsErrorEvent(first)) {
      ++counts.kept;
      continue;
    }
    // The master judges the group, else its first instance.
    const ical::Component* judge = &first;
    for (const auto& event : group) {
      if (event->Prop("RECURRENCE-ID") == nullptr) {
        judge = event.get();
        break;
      }
    }
    if (!FiltersKeep(*judge, choices) || ((choices.past || choices.future) && !InWindow(group, window))) {
      counts.left_out += group.size();
      for (const auto& event : group) left_out.insert(event.get());
      if (dry_run) progress.Printf("…would leave out: %q %q %s", uid, summary, when);
      continue;
    }
    bool changed = false;
    for (const auto& event : group) changed |= ChangeEvent(*event, choices);
    if (dry_run && changed) progress.Printf("…would change: %q %q %s", uid, summary, when);
    counts.kept += group.size();
  }
  // The kept events in their feed order.
  std::erase_if(events, [&](const auto& event) { return left_out.contains(event.get()); });
  progress.Printf("…chosen events: %d kept, %d left out", counts.kept, counts.left_out);
  return counts;
}

}  // namespace ferrow::shape
