// A regular expression in RE2's syntax, compiled once and matched against
// text. RE2 runs in time linear in the text's length whatever the pattern
// (no backtracking), so a pattern can safely be run over text from outside.
// Matching is over UTF-8; "(?i)" at the start makes a pattern ignore case.
// A Pattern is cheap to copy (the compiled form is shared) and safe to match
// from several threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/text/error.h"

namespace re2 {
class RE2;
}

namespace ferrow::regex {

class Pattern {
 public:
  // A pattern that matches nothing, until one is compiled into its place.
  Pattern() = default;
  // Compiles pattern. Error: RE2's own reason, such as "missing ): (a" or
  // "pattern too large - compile failed".
  static Result<Pattern> Compile(std::string_view pattern);

  // Whether the pattern matches anywhere in text (never for the empty
  // Pattern).
  bool Find(std::string_view text) const;
  // The pattern as given.
  const std::string& text() const { return text_; }

 private:
  Pattern(std::string text, std::shared_ptr<const re2::RE2> compiled)
      : text_(std::move(text)), compiled_(std::move(compiled)) {}

  std::string text_;
  std::shared_ptr<const re2::RE2> compiled_;
};

}  // namespace ferrow::regex
