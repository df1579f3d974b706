// Value: what stands behind one option name. It converts the command line's
// text into the caller's variable and shows the variable's current value as
// text again. StringValue and BoolValue bind a std::string and a bool; other
// kinds implement Value themselves. A Value never owns the variable it binds.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/error.h"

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

// Reads a truth value as BoolValue does; false when the text is none.
bool ParseBool(std::string_view text, bool* out);

}  // namespace ferrow::options
