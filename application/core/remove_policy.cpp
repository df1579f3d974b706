#include "application/core/remove_policy.h"

#include "platform/text/format.h"

namespace ferrow::core {

Result<RemovePolicy> ParseRemovePolicy(std::string_view text) {
  if (text == "all") return RemovePolicy::kAll;
  if (text == "error") return RemovePolicy::kError;
  if (text == "unknown") return RemovePolicy::kUnknown;
  return Errorf("unsupported remove flag: %q", text);
}

}  // namespace ferrow::core
