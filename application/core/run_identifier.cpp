#include "application/core/run_identifier.h"

#include <chrono>

#include <cctz/time_zone.h>

#include "platform/text/ascii.h"

namespace ferrow::core {
namespace {

// "a.b.c" → "c.b.a".
std::string ReverseLabels(std::string_view domain) {
  std::string out;
  while (true) {
    size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos) {
      out += domain;
      return out;
    }
    out += domain.substr(dot + 1);
    out += '.';
    domain = domain.substr(0, dot);
  }
}

// RFC 3339 with whole seconds: "Z" for a zero offset, else "+hh:mm"/"-hh:mm".
std::string Rfc3339(std::chrono::system_clock::time_point now, const cctz::time_zone& zone) {
  auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(now);
  if (seconds > now) seconds -= std::chrono::seconds(1);  // cut fractions of times before 1970
  const bool utc = zone.lookup(seconds).offset == 0;
  return cctz::format(utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%dT%H:%M:%S%Ez", seconds, zone);
}

bool Allowed(char c) {
  return IsAlnum(c) || c == '.' || c == '-';
}

}  // namespace

std::string RunIdentifier(System& system, std::string_view publisher_domain) {
  std::string raw = ReverseLabels(publisher_domain) + ".ferrow-" + Rfc3339(system.Now(), system.LocalZone()) +
                    "-" + std::to_string(system.ProcessId());
  std::string out;
  for (char c : raw) {
    if (Allowed(c)) out += c;
  }
  return out;
}

}  // namespace ferrow::core
