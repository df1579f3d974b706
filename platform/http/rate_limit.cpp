#include "platform/http/rate_limit.h"

namespace ferrow::http {

bool IsRateLimitRefusal(std::string_view body) {
  // Each "reason": "VALUE" member of the error's list, wherever it appears.
  constexpr std::string_view kReason = "\"reason\"";
  for (size_t at = body.find(kReason); at != std::string_view::npos; at = body.find(kReason, at + 1)) {
    size_t i = at + kReason.size();
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    if (i >= body.size() || body[i] != ':') continue;
    ++i;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    if (i >= body.size() || body[i] != '"') continue;
    const size_t end = body.find('"', i + 1);
    if (end == std::string_view::npos) return false;
    const std::string_view reason = body.substr(i + 1, end - i - 1);
    if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded") return true;
  }
  return false;
}

bool AsksToWait(const Response& response) {
  if (response.status == 429 || response.status == 503) return true;
  return response.status == 403 && IsRateLimitRefusal(response.body);
}

}  // namespace ferrow::http
