#include "shape/window.h"

#include <optional>
#include <set>
#include <string_view>

#include "platform/recurrence/recurrence.h"
#include "platform/text/ascii.h"

namespace ferrow::shape {
namespace {

using ical::Instant;

// One time value read for the window.
struct Time {
  cctz::civil_second civil;
  bool date = false;
  cctz::time_zone zone;  // UTC for dates, floating times and unknown zones

  Instant instant() const { return cctz::convert(civil, zone); }
};

// How long an instance lasts: nominal days, then exact seconds.
struct Length {
  long long days = 0;
  long long seconds = 0;
};

// The value's elements, split at commas.
std::vector<std::string_view> Elements(std::string_view value) { return SplitAt(value, ','); }

// One DATE or DATE-TIME element of prop, in the zone of its TZID.
std::optional<Time> ReadTime(const ical::Property& prop, std::string_view element) {
  Time t;
  t.zone = cctz::utc_time_zone();
  if (prop.Param("VALUE") == "DATE" || element.size() == 8) {
    cctz::civil_day day;
    if (!ical::ParseDate(element, &day)) return std::nullopt;
    t.civil = cctz::civil_second(day);
    t.date = true;
    return t;
  }
  bool utc = false;
  if (!ical::ParseDateTime(element, &t.civil, &utc)) return std::nullopt;
  if (!utc) {
    cctz::time_zone zone;
    if (std::string_view tzid = prop.Param("TZID"); !tzid.empty() && ical::LoadZone(tzid, &zone)) t.zone = zone;
  }
  return t;
}

std::optional<Time> ReadFirstTime(const ical::Component& event, std::string_view name) {
  const ical::Property* prop = event.Prop(name);
  if (prop == nullptr) return std::nullopt;
  return ReadTime(*prop, prop->value());
}

cctz::civil_second AddDays(const cctz::civil_second& t, long long days) {
  const cctz::civil_day day = cctz::civil_day(t) + days;
  return cctz::civil_second(day.year(), day.month(), day.day(), t.hour(), t.minute(), t.second());
}

Instant End(const Time& start, const Length& length) {
  Time end = start;
  end.civil = AddDays(start.civil, length.days);
  return end.instant() + std::chrono::seconds(length.seconds);
}

bool Overlaps(Instant start, Instant end, const Window& window) {
  if (start > window.to) return false;
  return end > window.from || (end <= start && start >= window.from);
}

// The length of an event's instances; none when it cannot be read.
std::optional<Length> ReadLength(const ical::Component& event, const Time& start) {
  if (const ical::Property* end = event.Prop("DTEND")) {
    std::optional<Time> t = ReadTime(*end, end->value());
    if (!t) return std::nullopt;
    return Length{0, (t->instant() - start.instant()).count()};
  }
  if (const ical::Property* duration = event.Prop("DURATION")) {
    ical::Duration d;
    if (!ical::ParseDuration(duration->value(), &d)) return std::nullopt;
    return Length{d.days, d.seconds};
  }
  return start.date ? Length{1, 0} : Length{};
}

// The instants of every element of every property of that name; false when
// one cannot be read.
bool ReadInstants(const ical::Component& event, std::string_view name, std::set<Instant>* out) {
  for (const ical::Property* prop : event.Props(name)) {
    for (std::string_view element : Elements(prop->value())) {
      std::optional<Time> t = ReadTime(*prop, element);
      if (!t) return false;
      out->insert(t->instant());
    }
  }
  return true;
}

// Whether one of the master's own instances (not taken over by an override)
// overlaps the window; also true when it cannot tell.
bool MasterInWindow(const ical::Component& master, const std::set<Instant>& overridden, const Window& window) {
  std::optional<Time> start = ReadFirstTime(master, "DTSTART");
  if (!start) return true;
  std::optional<Length> length = ReadLength(master, *start);
  if (!length) return true;
  std::set<Instant> skipped = overridden;
  if (!ReadInstants(master, "EXDATE", &skipped)) return true;
  // An instance of the master's length that starts at that time.
  auto instance_in_window = [&](const Time& at) {
    const Instant begins = at.instant();
    return !skipped.contains(begins) && Overlaps(begins, End(at, *length), window);
  };
  if (instance_in_window(*start)) return true;

  for (const ical::Property* rdate : master.Props("RDATE")) {
    const bool periods = rdate->Param("VALUE") == "PERIOD";
    for (std::string_view element : Elements(rdate->value())) {
      const size_t slash = element.find('/');
      std::optional<Time> t = ReadTime(*rdate, element.substr(0, slash));
      if (!t) return true;
      if (slash == std::string_view::npos && !periods) {
        if (instance_in_window(*t)) return true;
        continue;
      }
      // A period: its own end, or its own length.
      std::string_view rest = element.substr(slash == std::string_view::npos ? element.size() : slash + 1);
      Instant end = t->instant();
      if (std::optional<Time> until = ReadTime(*rdate, rest)) {
        end = until->instant();
      } else {
        ical::Duration d;
        if (!ical::ParseDuration(rest, &d)) return true;
        end = End(*t, Length{d.days, d.seconds});
      }
      if (!skipped.contains(t->instant()) && Overlaps(t->instant(), end, window)) return true;
    }
  }

  size_t starts = 0;
  for (const ical::Property* rrule : master.Props("RRULE")) {
    Result<recurrence::RuleStarts> made =
        recurrence::RuleStarts::Make(rrule->value(), start->civil, start->date, start->zone);
    if (!made.ok()) return true;
    recurrence::RuleStarts rule = std::move(made).value();
    if (window.from != Instant::min()) {
      // Starts that end before the window opens need not be visited: from a
      // day before the earliest start whose instance could still reach it.
      const Instant earliest =
          window.from - std::chrono::seconds(length->seconds) - std::chrono::hours(24) * (length->days + 1);
      if (earliest > start->instant()) rule.SkipTo(cctz::convert(earliest, start->zone));
    }
    while (std::optional<cctz::civil_second> next = rule.Next()) {
      if (++starts >= kMostInstances) return true;
      Time at = *start;
      at.civil = *next;
      if (at.instant() > window.to) break;
      if (instance_in_window(at)) return true;
    }
  }
  return false;
}

}  // namespace

bool InWindow(const std::vector<std::shared_ptr<ical::Component>>& group, const Window& window) {
  std::set<Instant> overridden;
  const ical::Component* master = nullptr;
  for (const auto& event : group) {
    const ical::Property* id = event->Prop("RECURRENCE-ID");
    if (id == nullptr) {
      if (master == nullptr) master = event.get();
      continue;
    }
    std::optional<Time> at = ReadTime(*id, id->value());
    if (!at) return true;
    overridden.insert(at->instant());
    // The override at its own time.
    std::optional<Time> start = ReadFirstTime(*event, "DTSTART");
    if (!start) return true;
    std::optional<Length> length = ReadLength(*event, *start);
    if (!length) return true;
    if (Overlaps(start->instant(), End(*start, *length), window)) return true;
  }
  return master != nullptr && MasterInWindow(*master, overridden, window);
}

}  // namespace ferrow::shape
