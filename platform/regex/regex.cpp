#include "platform/regex/regex.h"

#include <re2/re2.h>

namespace ferrow::regex {

Result<Pattern> Pattern::Compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);  // the error is returned, never printed
  auto compiled = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!compiled->ok()) return Error::Of(compiled->error());
  return Pattern(std::string(pattern), std::move(compiled));
}

bool Pattern::Find(std::string_view text) const {
  if (compiled_ == nullptr) return false;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

}  // namespace ferrow::regex
