// Choices: what of the feed is mirrored and how, as the options give it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/options/flag_set.h"
#include "platform/regex/regex.h"

namespace ferrow::shape {

// The longest -past, -future or alarm lead: 100 years.
inline constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 36500);

enum class Field { kSummary, kDescription, kLocation, kCategories, kClass, kStatus, kAny };

struct Filter {
  Field field = Field::kAny;
  regex::Pattern pattern;
  std::string text;  // FIELD=REGEX as given
};

enum class Alarms { kKeep, kDrop, kReplace };
enum class Transp { kKeep, kOpaque, kTransparent };

struct Choices {
  std::vector<Filter> includes;
  std::vector<Filter> excludes;
  std::optional<std::chrono::milliseconds> past;
  std::optional<std::chrono::milliseconds> future;
  bool busy_only = false;
  Alarms alarms = Alarms::kKeep;
  std::chrono::milliseconds alarm_lead{};  // with kReplace
  std::string prefix;
  Transp transp = Transp::kKeep;

  // Returns whether any choice differs from mirroring the feed as it is.
  bool Any() const;
};

// Parses "FIELD=REGEX" into a filter.
Result<Filter> ParseFilter(std::string_view text);

// Registers -include, -exclude, -past, -future, -busy-only, -alarms,
// -prefix and -transp on set, bound to choices, which must outlive the
// set's use and must not move.
//
//   -include FIELD=REGEX, -exclude FIELD=REGEX (each repeatable): a UID group
//       is kept when its master (or, without one, its first instance)
//       matches at least one include, or none is given, and matches no
//       exclude. FIELD is summary, description, location, categories,
//       class, status, or any (the first four); REGEX is RE2's syntax,
//       matched anywhere in the field's text with its escapes resolved.
//   -past DURATION, -future DURATION: a group is kept when one of its
//       instances overlaps [run start - past, run start + future]; without
//       one of them the window is open on that side.
//   -busy-only: every kept event is "Busy", CLASS PRIVATE, without its
//       details and alarms.
//   -alarms keep|drop|DURATION: the feed's alarms kept, dropped, or replaced
//       by one DISPLAY alarm that long before the start.
//   -prefix TEXT: put before every kept event's SUMMARY.
//   -transp keep|opaque|transparent: the TRANSP of every kept event.
//
// A refused value is a refused command line (the option set's "invalid value
// %q for flag -NAME: REASON", status 2): a field that is none of these ("unknown
// field %q: one of summary, description, location, categories, class,
// status, any"), a missing "=" ("not FIELD=REGEX"), a pattern RE2 refuses
// ("bad pattern: REASON"), a duration as the option set reads them (days and
// weeks too, at most kLongest), a choice that is none of the listed ones.
void RegisterOptions(options::FlagSet& set, Choices& choices);

}  // namespace ferrow::shape
