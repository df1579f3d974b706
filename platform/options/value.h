// Value: the variable behind one option name. It converts the command line's
// text into the caller's variable and shows the variable's current value as
// text again. StringValue and BoolValue bind a std::string and a bool; other
// kinds implement Value themselves. A Value never owns the variable it binds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/text/error.h"
#include "platform/text/format.h"

namespace ferrow::options {

class Value {
 public:
  virtual ~Value() = default;

  // The variable's current value as text.
  virtual std::string String() const = 0;
  // Converts text into the variable; on failure the variable is unchanged and
  // the error says why ("parse error" for a switch).
  virtual Error Set(std::string_view text) = 0;
  // A switch needs no argument: its bare name sets it to true.
  virtual bool IsSwitch() const { return false; }
  // The value kind the usage listing shows after the name ("string"); empty
  // for a switch.
  virtual std::string_view Kind() const = 0;
};

// A text option bound to a std::string.
class StringValue final : public Value {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  std::string String() const override { return *target_; }
  Error Set(std::string_view text) override;
  std::string_view Kind() const override { return "string"; }

 private:
  std::string* target_;
};

// A switch bound to a bool. It takes 1, t, T, TRUE, true, True for true and
// 0, f, F, FALSE, false, False for false; any other text is "parse error".
class BoolValue final : public Value {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  std::string String() const override { return *target_ ? "true" : "false"; }
  Error Set(std::string_view text) override;
  bool IsSwitch() const override { return true; }
  std::string_view Kind() const override { return ""; }

 private:
  bool* target_;
};

// A length of time bound to std::chrono::milliseconds, written as one or more
// numbers each followed by its unit, largest unit first: w (weeks of seven
// days), d (days of 24 hours), h, m, s or ms (90s, 10m, 1h, 1m30s, 1.5s,
// 1500ms, 30d, 52w); a decimal fraction counts to the millisecond. It must be
// more than zero and at most its longest, kMaxDuration unless given. Shown
// as DurationText shows it (5m0s, 1m30s, 1.5s), which reads back the same.
// Errors: "not a duration such as 90s, 10m or 1h30m", "must be more than 0s",
// "must be at most 24h" (the longest: as DurationText shows it, or in days
// when it is a whole number of days over one, "must be at most 36500d").
class DurationValue final : public Value {
 public:
  static constexpr std::chrono::milliseconds kMaxDuration = std::chrono::hours(24);

  explicit DurationValue(std::chrono::milliseconds* target, std::chrono::milliseconds longest = kMaxDuration)
      : target_(target), longest_(longest) {}
  std::string String() const override { return DurationText(*target_); }
  Error Set(std::string_view text) override;
  std::string_view Kind() const override { return "duration"; }

 private:
  std::chrono::milliseconds* target_;
  std::chrono::milliseconds longest_;
};

// A whole number bound to an int, from min to max. Errors: "not a whole
// number", "must be from MIN to MAX".
class CountValue final : public Value {
 public:
  CountValue(int* target, int min, int max) : target_(target), min_(min), max_(max) {}
  std::string String() const override { return std::to_string(*target_); }
  Error Set(std::string_view text) override;
  std::string_view Kind() const override { return "int"; }

 private:
  int* target_;
  int min_, max_;
};

// Reads a duration as DurationValue does, at most longest.
Result<std::chrono::milliseconds> ParseDuration(
    std::string_view text, std::chrono::milliseconds longest = DurationValue::kMaxDuration);

// Reads a truth value as BoolValue does; false when the text is none.
bool ParseBool(std::string_view text, bool* out);

}  // namespace ferrow::options
