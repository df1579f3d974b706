// Error: the one error value of ferrow. Errors are values returned beside
// results; nothing throws across our interfaces. An Error is either "none"
// (ok) or carries a text. A combined error joins its members' texts with line
// feeds; a member that is itself combined contributes its own lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrow {

class Error {
 public:
  // No error.
  Error() = default;
  // An error with the given text (the text may be empty: it is still an error).
  static Error Of(std::string text) { return Error(std::move(text)); }
  // Combines the failed members of a list, in order: none when no member
  // failed, the member itself when one failed, else their texts joined by "\n".
  static Error Combine(const std::vector<Error>& members);

  bool ok() const { return !text_.has_value(); }
  explicit operator bool() const { return text_.has_value(); }  // true: failed
  // The text; empty for no error.
  const std::string& text() const;

  bool operator==(const Error&) const = default;

 private:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> text_;
};

// A value returned beside its error. When error is set, value is unspecified.
template <class T>
struct Result {
  T value{};
  Error error;

  Result() = default;
  Result(T v) : value(std::move(v)) {}                 // NOLINT: implicit by design
  Result(Error e) : error(std::move(e)) {}             // NOLINT: implicit by design
  bool ok() const { return error.ok(); }
};

}  // namespace ferrow
