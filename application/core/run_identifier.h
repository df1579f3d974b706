// RunIdentifier: the text, made once per run, that makes the UIDs and
// resource names this run writes unique to the run. It is the publisher
// domain's labels reversed, ".ferrow-", the local time in RFC 3339 with whole
// seconds, "-" and the process ID, with every character other than ASCII
// letters, digits, "." and "-" removed:
//   dev.ferrow.ferrow-2025-01-02T1504050100-4242   (at +01:00)
//   dev.ferrow.ferrow-2025-01-02T150405Z-4242      (in UTC)
//   dev.ferrow.ferrow-2025-01-02T150405-0500-4242  (at -05:00)
#pragma once

#include <string>
#include <string_view>

#include "build_config.h"
#include "platform/system/system.h"

namespace ferrow::core {

// The clock, the local zone and the process ID come from system.
std::string RunIdentifier(System& system, std::string_view publisher_domain = kPublisherDomain);

}  // namespace ferrow::core
