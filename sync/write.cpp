#include "sync/write.h"

#include <algorithm>
#include <set>

#include "build_config.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/text/secrets.h"
#include "sync/repair.h"

namespace ferrow::sync {
namespace {

// Adds the TZID parameter values of a component's properties, and of those of
// the components nested in it, to names.
void CollectZoneNames(const ical::Component& component, std::set<std::string, std::less<>>& names) {
  ical::ForEachComponent(component, [&names](const ical::Component& c) {
    for (const ical::Property& prop : c.props()) {
      for (const ical::Param& param : prop.params()) {
        if (param.name != "TZID") continue;
        for (const std::string& value : param.values) names.insert(value);
      }
    }
    return true;
  });
}

// A TZID property's value as the text it stands for: it is TEXT, and a
// TZID parameter names the zone by that text (a name holding a comma is
// written "\," in the property and quoted in the parameter).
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

// A character of an authorization token (RFC 7235 token68).
bool IsTokenChar(char c) {
  return IsDigit(c) || (ToUpper(c) >= 'A' && ToUpper(c) <= 'Z') ||
         std::string_view("-._~+/=").find(c) != std::string_view::npos;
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
      auto it = names.find(ZoneName(tzid->value()));
      if (it == names.end()) continue;
      names.erase(it);  // each zone once: a later definition of the same TZID is passed over
      calendar->children().push_back(zone);
    }
  }
  for (const auto& event : events) calendar->children().push_back(event);
  return calendar;
}

std::string RefusalText(std::string_view text, const std::vector<std::string>& secrets) {
  constexpr size_t kMost = 300;
  const std::string raw = WithoutSecrets(std::string(text), secrets);
  std::string out;
  out.reserve(std::min(raw.size(), kMost + 8));
  bool space = false;
  for (char c : raw) {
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
  // The token of an Authorization header the server echoes.
  for (std::string_view scheme : {std::string_view("basic "), std::string_view("bearer ")}) {
    for (size_t at = 0; at + scheme.size() <= out.size(); ++at) {
      if (!EqualFold(std::string_view(out).substr(at, scheme.size()), scheme)) continue;
      size_t begin = at + scheme.size(), end = begin;
      while (end < out.size() && IsTokenChar(out[end])) ++end;
      if (end > begin) out.replace(begin, end - begin, "xxxxx");
      at = begin;
    }
  }
  if (out.size() > kMost) {
    size_t cut = kMost;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    out.resize(cut);
    out += " […]";
  }
  return out;
}

void WriteEvents(WriteTarget target, const std::vector<GroupWrite>& writes,
                 const std::vector<std::shared_ptr<ical::Component>>& timezones, System& system,
                 std::vector<Error>& destination_errors, std::vector<ObjectRemoval>& stale_error_events,
                 log::Logger& progress, log::Logger& standard) {
  progress.Printf("…writing events: %d to write to %q", writes.size(), target.calendar_path);
  // The error event of event (of the group uid, put at path) in calendar,
  // after the first write failed with first: kept where an earlier run stored
  // one that says the same, else put in the place of that one, or at
  // error_path when there is none; two destination errors when that fails
  // too.
  auto stand_in = [&](size_t number, ical::Component& calendar, const ical::Component& event, std::string_view uid,
                      std::string_view path, const std::string& error_path, const Error& first,
                      const StoredErrorEvent& stored) {
    const std::string why = RefusalText(first.text(), target.secrets);
    std::shared_ptr<ical::Component> error_event = ErrorEvent(event, system.Now(), standard, why);
    if (!stored.path.empty() && ErrorTextDigest(*error_event) == stored.text) {
      standard.Printf("refused event %q at %q: %s", uid, path, why);
      progress.Printf("…kept error event: %d at %q", number, stored.path);
      return;
    }
    calendar.children() = {error_event};
    const bool replaces = !stored.path.empty();
    caldav::PutCondition condition{.if_match = replaces ? stored.etag : "", .if_none_match = !replaces};
    Result<std::string> retry = target.client.Put(replaces ? stored.path : error_path, calendar, condition);
    if (retry.ok()) {
      standard.Printf("refused event %q at %q: %s", uid, path, why);
      progress.Printf("…wrote error event: %d at %q", number, retry.value());
      return;
    }
    destination_errors.push_back(first);
    destination_errors.push_back(retry.error());
    standard.Printf("putcalendarobject: %s", first);
    standard.Printf("putcalendarobject-retry: %s", retry.error());
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    const GroupWrite& write = writes[i];
    Error unfit;
    for (const auto& event : write.group.events) {
      Error e = FixEvent(*event, system.Now());
      if (unfit.ok()) unfit = e;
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
        !unfit.ok() ? Result<std::string>(unfit)
              : target.client.Put(replaces ? write.path : fresh, *calendar, condition, &status);
    const StoredErrorEvent& stored = write.error_event;
    if (written.ok()) {
      progress.Printf("…wrote event: %d at %q", i + 1, written.value());
      // The fault the earlier error event told of is gone.
      if (!stored.path.empty()) stale_error_events.push_back({stored.path, stored.shown});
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
    // A new group only: one refused in place of a stored object would leave
    // that object beside its split instances.
    if (!replaces && status >= 400 && status < 500 && IsMasterless(write.group)) {
      // Its instances stand alone now, each with an error event of its own.
      if (!stored.path.empty()) stale_error_events.push_back({stored.path, stored.shown});
      std::vector<EventGroup> instances = SplitInstances(write.group);
      standard.Printf("instances of %q without their master: written as %d events of their own",
                      write.group.uid, instances.size());
      for (size_t j = 0; j < instances.size(); ++j) {
        const EventGroup& instance = instances[j];
        const std::string suffix = "-" + std::to_string(j + 1);
        const std::string path = NewObjectPath(target, i, suffix);
        std::shared_ptr<ical::Component> alone = WrapEvents(instance.events, timezones);
        Result<std::string> put = target.client.Put(path, *alone, {.if_match = "", .if_none_match = true}, &status);
        if (put.ok()) {
          progress.Printf("…wrote event: %d at %q", i + 1, put.value());
        } else if (status == 412) {
          destination_errors.push_back(put.error());
          standard.Printf("putcalendarobject: %s", put.error());
        } else {
          stand_in(i + 1, *alone, *instance.events[0], instance.uid, path,
                   NewObjectPath(target, i, suffix + "-error"), put.error(), StoredErrorEvent());
        }
      }
      continue;
    }
    stand_in(i + 1, *calendar, *write.group.events[0], write.group.uid, replaces ? write.path : fresh,
             NewObjectPath(target, i, "-error"), first, stored);
  }
}

}  // namespace ferrow::sync
