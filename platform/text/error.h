// Error: the one error value of ferrow. Errors are values returned beside
// results; nothing throws across our interfaces. An Error is either "none"
// (ok) or carries a text. A combined error joins its members' texts with line
// feeds; a member that is itself combined contributes its own lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ferrow {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  // An error with the given text (the text may be empty: it is still an error).
  static Error Of(std::string text) { return Error(std::move(text)); }
  // Combines the failed members of a list, in order: none when no member
  // failed, the member itself when one failed, else their texts joined by "\n".
  static Error Combine(const std::vector<Error>& members);

  bool ok() const { return !text_.has_value(); }
  // The text; empty for no error.
  const std::string& text() const;

  bool operator==(const Error&) const = default;

 private:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> text_;
};

// Ends the program on a misuse of Result: a value read from a failed result,
// or a result made from no error.
[[noreturn]] void ResultMisused(std::string_view what, const Error& error);

// Either a value or the error that kept it from being made. A failed result
// holds no value: reading it is a programming error that ends the program.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // error must be set: a result is never made from no error.
  Result(Error error) : held_(std::in_place_index<1>, std::move(error)) {  // NOLINT: implicit by design
    if (std::get<1>(held_).ok()) ResultMisused("result made from no error", std::get<1>(held_));
  }

  bool ok() const { return held_.index() == 0; }

  T& value() & { return std::get<0>(Checked()); }
  const T& value() const& { return std::get<0>(Checked()); }
  T&& value() && { return std::get<0>(std::move(Checked())); }

  // Why it failed; none when ok.
  const Error& error() const {
    static const Error none;
    return ok() ? none : std::get<1>(held_);
  }

 private:
  std::variant<T, Error>& Checked() {
    if (!ok()) ResultMisused("value of a failed result read", std::get<1>(held_));
    return held_;
  }
  const std::variant<T, Error>& Checked() const {
    if (!ok()) ResultMisused("value of a failed result read", std::get<1>(held_));
    return held_;
  }

  std::variant<T, Error> held_;
};

}  // namespace ferrow
