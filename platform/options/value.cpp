#include "platform/options/value.h"

#include <array>
#include <utility>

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

Error BoolValue::Set(std::string_view text) {
  bool v = false;
  if (!ParseBool(text, &v)) return Error::Of("parse error");
  *target_ = v;
  return Error();
}

namespace {

using std::chrono::milliseconds;

// The units, largest first, with their lengths.
constexpr std::array<std::pair<std::string_view, milliseconds>, 4> kUnits = {{
    {"h", std::chrono::hours(1)},
    {"m", std::chrono::minutes(1)},
    {"s", std::chrono::seconds(1)},
    {"ms", milliseconds(1)},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<milliseconds> ParseDuration(std::string_view text) {
  const Error malformed = Error::Of("not a duration such as 90s, 10m or 1h30m");
  if (text.empty()) return malformed;
  milliseconds total{0};
  size_t next_unit = 0;  // units must come largest first, each at most once
  size_t i = 0;
  while (i < text.size()) {
    // Digits: more than seven of them exceed the limit in any unit.
    long long number = 0;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
      if (++digits > 7) return Error::Of("must be at most 24h");
      number = number * 10 + (text[i] - '0');
      ++i;
    }
    size_t unit_end = i;
    while (unit_end < text.size() && !IsDigit(text[unit_end])) ++unit_end;
    std::string_view unit = text.substr(i, unit_end - i);
    i = unit_end;
    if (digits == 0 || unit.empty()) return malformed;
    size_t found = next_unit;
    while (found < kUnits.size() && kUnits[found].first != unit) ++found;
    if (found == kUnits.size()) return malformed;
    next_unit = found + 1;
    total += number * kUnits[found].second;
    if (total > DurationValue::kMaxDuration) return Error::Of("must be at most 24h");
  }
  if (total.count() == 0) return Error::Of("must be more than 0s");
  return total;
}

std::string DurationValue::FormatDuration(milliseconds duration) {
  if (duration.count() == 0) return "0s";
  std::string out;
  if (duration.count() < 0) {
    out = "-";
    duration = -duration;
  }
  for (const auto& [unit, length] : kUnits) {
    long long count = duration / length;
    if (count == 0) continue;
    out += std::to_string(count);
    out += unit;
    duration -= count * length;
  }
  return out;
}

Error DurationValue::Set(std::string_view text) {
  Result<milliseconds> parsed = ParseDuration(text);
  if (!parsed.ok()) return parsed.error;
  *target_ = parsed.value;
  return Error();
}

}  // namespace ferrow::options
