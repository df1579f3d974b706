// AsksToWait: whether an answer asks the client to send the request again
// later rather than refusing it: 429 (Too Many Requests), 503 (Service
// Unavailable), and the 403 with which Google's Calendar and CalDAV APIs
// answer a client over its quota: a JSON error whose reason is
// "rateLimitExceeded" or "userRateLimitExceeded" (the Calendar API's "Handle
// API errors" guide). Any other 403 is a refusal.
#pragma once

#include <string_view>

#include "platform/http/http.h"

namespace ferrow::http {

bool AsksToWait(const Response& response);

// Whether a 403 answer's body names one of Google's rate-limit reasons.
bool IsRateLimitRefusal(std::string_view body);

}  // namespace ferrow::http
