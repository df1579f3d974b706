// The starts that a recurrence rule (an RRULE value, RFC 5545 3.3.10) gives,
// worked out by libical's recurrence iterator. Times are civil times of the
// rule's start, without a zone: the caller reads them in the start's zone,
// so that a daily 09:00 stays at 09:00 across a change of daylight-saving
// time. An UNTIL in UTC ("Z") is turned into the start zone's civil time
// first, so that it bounds the series at the instant it names.
//
// libical's recurrence iterator is used here and nowhere else; nothing
// outside this file includes a libical header.
#pragma once

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/text/error.h"

struct icalrecur_iterator_impl;

namespace ferrow::recurrence {

class RuleStarts {
 public:
  // The rule's starts from start on. date: the start is a DATE (its time is
  // then ignored, and so are the starts'). zone: the start's zone, in which
  // an UNTIL in UTC is read. Errors: "ical: malformed RRULE %q" for a rule
  // libical cannot read; "ical: unsupported RRULE %q" for an RSCALE rule,
  // and for a rule of hours, minutes or seconds with any BY part, which
  // libical can search without end. (The searches of other rules are bounded
  // by libical's own last year.)
  static Result<RuleStarts> Make(std::string_view rule, cctz::civil_second start, bool date,
                                 const cctz::time_zone& zone);

  RuleStarts(RuleStarts&&) noexcept;
  RuleStarts& operator=(RuleStarts&&) noexcept;
  ~RuleStarts();

  // Moves on to the starts at or after from, skipping those before it, when
  // the rule has no COUNT (a COUNT is counted from the first start); returns
  // whether it did. Without it the starts go on from the first.
  bool SkipTo(cctz::civil_second from);

  // The next start, in ascending order, the first one included (libical
  // gives it as the first start when it fits the rule); none at the end.
  std::optional<cctz::civil_second> Next();

 private:
  RuleStarts(icalrecur_iterator_impl* iterator, bool counted, bool date)
      : iterator_(iterator), counted_(counted), date_(date) {}
  icalrecur_iterator_impl* iterator_ = nullptr;
  bool counted_ = false;
  bool date_ = false;
};

}  // namespace ferrow::recurrence
