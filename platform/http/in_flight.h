// WithRequestsInFlight: a Transport that runs the requests passed to Start
// through an inner Transport, at most a set number at a time, and eases off
// when the server asks it to. Do passes through unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/http/http.h"
#include "platform/system/system.h"

namespace ferrow::http {

struct InFlightLimits {
  std::size_t jobs = 4;  // requests at once; 1 sends them one at a time
  std::chrono::milliseconds timeout = std::chrono::minutes(5);
  int retries = 3;
};

// Wraps inner (which, with system, must outlive the result).
//
// Requests are sent in the order they were started, except that those a
// completion starts (follow-ups of the answer it was given) go ahead of those
// still waiting to be sent, in the order that completion started them.
// Answers are passed on as they come.
//
// Back-pressure: an answer 429 (Too Many Requests) or 503 (Service
// Unavailable) is not passed on while the request may be sent again: it is,
// after the answer's Retry-After (a number of seconds or an HTTP date), or
// after 1 s, 2 s and then 4 s when it names no wait, at most three times, and
// only while the wait ends within the request's time limit, counted from its
// first sending. Otherwise that answer is the request's answer. While any
// request waits so, at most half as many requests (at least one) run at once.
//
// A 500 (Internal Server Error) answer to a request that was in flight beside
// others (they ran when it was sent, or were sent while it ran) is not passed
// on at once: the request is sent once more, alone, when those in flight have
// been answered and before any other is sent, and that answer is its answer.
// Some servers fail a few of the writes sent to them side by side under load
// (DAViCal: "DAViCal Fatal Error") and take the same writes one at a time.
//
// Time is read from the System's clock and waited through the inner
// Transport's Poll, so that a fake pair of them measures waits without waiting.
std::unique_ptr<Transport> WithRequestsInFlight(Transport& inner, System& system, InFlightLimits limits);

// Returns the wait an answer's Retry-After names at now: delay-seconds, or the time
// until an HTTP date (none when it has passed); nullopt without a readable one.
std::optional<std::chrono::milliseconds> RetryAfter(const Headers& headers,
                                                    std::chrono::system_clock::time_point now);

}  // namespace ferrow::http
