#include "platform/options/value.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/ascii.h"

namespace ferrow::options {

bool ParseBool(std::string_view text, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) {
      *out = true;
      return true;
    }
  }
  for (std::string_view f : kFalse) {
    if (text == f) {
      *out = false;
      return true;
    }
  }
  return false;
}

Error StringValue::Set(std::string_view text) {
  target_->assign(text);
  return Error();
}

Error CheckedStringValue::Set(std::string_view text) {
  if (Error e = check_(text); !e.ok()) return e;
  target_->assign(text);
  return Error();
}

Error BoolValue::Set(std::string_view text) {
  bool v = false;
  if (!ParseBool(text, &v)) return Error::Of("parse error");
  *target_ = v;
  return Error();
}

namespace {

using std::chrono::milliseconds;

// The units, largest first, with their lengths.
constexpr std::array<std::pair<std::string_view, milliseconds>, 6> kUnits = {{
    {"w", std::chrono::hours(24 * 7)},
    {"d", std::chrono::hours(24)},
    {"h", std::chrono::hours(1)},
    {"m", std::chrono::minutes(1)},
    {"s", std::chrono::seconds(1)},
    {"ms", milliseconds(1)},
}};

// The longest duration as the error names it: in days when it is a whole
// number of them over one, in hours when it is a whole number of those,
// else as DurationText shows it.
std::string LongestText(milliseconds longest) {
  constexpr milliseconds kDay = std::chrono::hours(24), kHour = std::chrono::hours(1);
  if (longest > kDay && longest % kDay == milliseconds(0)) return std::to_string(longest / kDay) + "d";
  if (longest % kHour == milliseconds(0)) return std::to_string(longest / kHour) + "h";
  return DurationText(longest);
}

}  // namespace

Result<milliseconds> ParseDuration(std::string_view text, milliseconds longest) {
  const Error malformed = Error::Of("not a duration such as 90s, 10m or 1h30m");
  const Error too_long = Error::Of("must be at most " + LongestText(longest));
  if (text.empty()) return malformed;
  milliseconds total{0};
  size_t next_unit = 0;  // units must come largest first, each at most once
  size_t i = 0;
  // Reads digits into *value, counting them; false past `most` of them.
  auto digits = [&](long long* value, size_t* count, size_t most) {
    while (i < text.size() && IsDigit(text[i])) {
      if (++*count > most) return false;
      *value = *value * 10 + (text[i] - '0');
      ++i;
    }
    return true;
  };
  while (i < text.size()) {
    // A whole number (more than seven digits are longer than any limit is
    // meant to be, and the sum stays far from overflowing), then perhaps a
    // fraction of at most nine digits.
    long long whole = 0, fraction = 0, scale = 1;
    size_t whole_digits = 0, fraction_digits = 0;
    if (!digits(&whole, &whole_digits, 7)) return too_long;
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (!digits(&fraction, &fraction_digits, 9) || fraction_digits == 0) return malformed;
      for (size_t k = 0; k < fraction_digits; ++k) scale *= 10;
    }
    size_t unit_end = i;
    while (unit_end < text.size() && !IsDigit(text[unit_end]) && text[unit_end] != '.') ++unit_end;
    std::string_view unit = text.substr(i, unit_end - i);
    i = unit_end;
    if (whole_digits == 0 || unit.empty()) return malformed;
    size_t found = next_unit;
    while (found < kUnits.size() && kUnits[found].first != unit) ++found;
    if (found == kUnits.size()) return malformed;
    next_unit = found + 1;
    const milliseconds length = kUnits[found].second;
    total += whole * length + fraction * length / scale;
    if (total > longest) return too_long;
  }
  if (total.count() == 0) return Error::Of("must be more than 0s");
  return total;
}

Error DurationValue::Set(std::string_view text) {
  Result<milliseconds> parsed = ParseDuration(text, longest_);
  if (!parsed.ok()) return parsed.error();
  *target_ = parsed.value();
  return Error();
}

Error CountValue::Set(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), digit)) {
    return Error::Of("not a whole number");
  }
  const int n = std::stoi(std::string(text));
  if (n < min_ || n > max_) return Errorf("must be from %d to %d", min_, max_);
  *target_ = n;
  return Error();
}

}  // namespace ferrow::options
