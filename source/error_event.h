// The source-error event: the VEVENT stored in place of a feed that could not
// be read, so that whoever reads the destination calendar sees the failure.
// Every reader sees it, so the feed's address appears only as shown.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ical/ical.h"
#include "platform/text/error.h"

namespace ferrow::source {

// Returns the event, ten properties, no components: UID <error-event UID
// prefix>-feed-<HexDigest of ics, its password left out>, the same on every
// run (an earlier version's, whose UID held the address, has the same prefix:
// triage removes it as a fault gone); SUMMARY "Ferrow: Source calendar
// errors"; DESCRIPTION "Read errors:\n" and the errors joined by "\n"; URL
// shown_ics (url::Brief; "" for standard input); SEQUENCE 0; CREATED,
// LAST-MODIFIED, DTSTAMP, DTSTART now in UTC; DTEND now plus 300 seconds.
std::shared_ptr<ical::Component> MakeSourceErrorEvent(std::chrono::system_clock::time_point now, std::string_view ics,
                                                      std::string_view shown_ics, const std::vector<Error>& errors);

}  // namespace ferrow::source
