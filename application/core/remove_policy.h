// RemovePolicy: which existing events a run removes before writing, parsed
// from the -remove option's text: "all", "unknown" or "error", matched byte
// for byte. Removal holds it as two flags: remove-all (all only) and
// remove-errors-only (error only); unknown has both false.
#pragma once

#include <string_view>

#include "platform/text/error.h"

namespace ferrow::core {

enum class RemovePolicy { kAll, kUnknown, kError };

// Error for any other text, the empty one included: "unsupported remove flag: %q".
Result<RemovePolicy> ParseRemovePolicy(std::string_view text);

inline bool RemovesAll(RemovePolicy p) { return p == RemovePolicy::kAll; }
inline bool RemovesErrorsOnly(RemovePolicy p) { return p == RemovePolicy::kError; }

}  // namespace ferrow::core
