// The source-error event: the VEVENT that is stored in place of a feed that
// could not be read, so that whoever reads the destination calendar sees the
// failure. It has exactly ten properties and no components:
//   UID            <error-event UID prefix>-feed-<HexDigest of the ics value,
//                  its password as "xxxxx">, the same on every run
//   SUMMARY        Ferrow: Source calendar errors
//   DESCRIPTION    "Read errors:\n" and the errors' texts joined by "\n"
//   URL            the ics value as shown ("" for standard input)
//   SEQUENCE       0
//   CREATED, LAST-MODIFIED, DTSTAMP, DTSTART   now, in UTC
//   DTEND          now plus 300 seconds
// The event is stored where every reader of the calendar sees it, so the
// address appears in it only as shown (IcsValue::shown: scheme, host and file
// name, see url::Brief): a private feed's address carries its secret in its
// path or query. An error event of an earlier version, whose UID held the
// address itself, has the same UID prefix: triage removes it as the error
// event of a fault that is gone.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ical/ical.h"
#include "platform/text/error.h"

namespace ferrow::source {

// ics: the -ics value as given; shown_ics: as shown.
std::shared_ptr<ical::Component> MakeSourceErrorEvent(std::chrono::system_clock::time_point now, std::string_view ics,
                                                      std::string_view shown_ics, const std::vector<Error>& errors);

}  // namespace ferrow::source
