#include "platform/recurrence/recurrence.h"

#include <libical/ical.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/text/format.h"

namespace ferrow::recurrence {
namespace {

// libical's errors end the process unless told otherwise; ours are values.
void QuietErrors() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

icaltimetype IcalTime(const cctz::civil_second& t, bool date) {
  icaltimetype out = icaltime_null_time();
  out.year = static_cast<int>(t.year());
  out.month = t.month();
  out.day = t.day();
  out.is_date = date ? 1 : 0;
  if (!date) {
    out.hour = t.hour();
    out.minute = t.minute();
    out.second = t.second();
  }
  return out;
}

}  // namespace

Result<RuleStarts> RuleStarts::Make(std::string_view rule, cctz::civil_second start, bool date,
                                    const cctz::time_zone& zone) {
  QuietErrors();
  const std::string text(rule);
  icalrecurrencetype parsed = icalrecurrencetype_from_string(text.c_str());
  if (parsed.rscale != nullptr) {
    std::free(parsed.rscale);
    return Errorf("ical: unsupported RRULE %q", rule);
  }
  if (parsed.freq == ICAL_NO_RECURRENCE) return Errorf("ical: malformed RRULE %q", rule);
  // A rule of hours, minutes or seconds with any BY part: libical steps
  // through every hour, minute or second looking for the next one that fits,
  // without end when none can (FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30, or
  // BYSECOND=60, a leap second it never gives), so it is not worked out.
  const bool sub_daily = parsed.freq == ICAL_SECONDLY_RECURRENCE || parsed.freq == ICAL_MINUTELY_RECURRENCE ||
                         parsed.freq == ICAL_HOURLY_RECURRENCE;
  bool narrowed = false;
  for (const short* by : {parsed.by_second, parsed.by_minute, parsed.by_hour, parsed.by_day, parsed.by_month_day,
                          parsed.by_year_day, parsed.by_week_no, parsed.by_month, parsed.by_set_pos}) {
    narrowed = narrowed || by[0] != ICAL_RECURRENCE_ARRAY_MAX;
  }
  if (sub_daily && narrowed) return Errorf("ical: unsupported RRULE %q", rule);
  if (!icaltime_is_null_time(parsed.until) && icaltime_is_utc(parsed.until) && !date) {
    // The bound as the start zone's civil time, as the starts are given.
    const cctz::civil_second until_utc(parsed.until.year, parsed.until.month, parsed.until.day, parsed.until.hour,
                                       parsed.until.minute, parsed.until.second);
    const auto instant = cctz::convert(until_utc, cctz::utc_time_zone());
    parsed.until = IcalTime(cctz::convert(instant, zone), false);
  }
  if (!icaltime_is_null_time(parsed.until)) parsed.until.zone = nullptr;
  icalrecur_iterator* iterator = icalrecur_iterator_new(parsed, IcalTime(start, date));
  if (iterator == nullptr) return Errorf("ical: malformed RRULE %q", rule);
  return RuleStarts(iterator, parsed.count > 0, date);
}

RuleStarts::RuleStarts(RuleStarts&& other) noexcept
    : iterator_(std::exchange(other.iterator_, nullptr)), counted_(other.counted_), date_(other.date_) {}

RuleStarts& RuleStarts::operator=(RuleStarts&& other) noexcept {
  std::swap(iterator_, other.iterator_);
  counted_ = other.counted_;
  date_ = other.date_;
  return *this;
}

bool RuleStarts::SkipTo(cctz::civil_second from) {
  if (iterator_ == nullptr || counted_) return false;
  return icalrecur_iterator_set_start(iterator_, IcalTime(from, date_)) == 1;
}

RuleStarts::~RuleStarts() {
  if (iterator_ != nullptr) icalrecur_iterator_free(iterator_);
}

std::optional<cctz::civil_second> RuleStarts::Next() {
  if (iterator_ == nullptr) return std::nullopt;
  icaltimetype next = icalrecur_iterator_next(iterator_);
  if (icaltime_is_null_time(next)) return std::nullopt;
  return cctz::civil_second(next.year, next.month, next.day, next.hour, next.minute, next.second);
}

}  // namespace ferrow::recurrence
