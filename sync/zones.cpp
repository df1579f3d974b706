#include "sync/zones.h"

namespace ferrow::sync {

std::string ZoneName(std::string_view value) {
  if (value.find('\\') == std::string_view::npos) return std::string(value);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

ZoneNames DefinedZones(const ical::Component& calendar) {
  ZoneNames names;
  for (const auto& child : calendar.children()) {
    if (child->name() != "VTIMEZONE") continue;
    if (const ical::Property* tzid = child->Prop("TZID")) names.insert(ZoneName(tzid->value()));
  }
  return names;
}

void ForEachZoneNamed(const ical::Component& component, const std::function<bool(std::string_view)>& each) {
  ical::ForEachComponent(component, [&each](const ical::Component& c) {
    for (const ical::Property& prop : c.props()) {
      for (const ical::Param& param : prop.params()) {
        if (param.name != "TZID") continue;
        for (const std::string& value : param.values) {
          if (!each(value)) return false;
        }
      }
    }
    return true;
  });
}

bool UsesUndefinedZone(const ical::Component& calendar) {
  // The definitions are read only once an event names a zone: most stored
  // objects name none, or name the zones they define.
  bool read = false;
  ZoneNames defined;
  bool undefined = false;
  for (const auto& child : calendar.children()) {
    if (child->name() != "VEVENT") continue;
    ForEachZoneNamed(*child, [&](std::string_view name) {
      if (!read) {
        defined = DefinedZones(calendar);
        read = true;
      }
      undefined = !defined.contains(name);
      return !undefined;
    });
    if (undefined) return true;
  }
  return false;
}

bool DefinesEveryZoneNamed(const std::vector<std::shared_ptr<ical::Component>>& events, const ZoneNames& defined) {
  bool named = false;
  bool every = true;
  for (const auto& event : events) {
    ForEachZoneNamed(*event, [&](std::string_view name) {
      named = true;
      every = defined.contains(name);
      return every;
    });
    if (!every) return false;
  }
  return named;
}

}  // namespace ferrow::sync
