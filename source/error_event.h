// The source-error event: the VEVENT that is stored in place of a feed that
// could not be read, so that whoever reads the destination calendar sees the
// failure. It has exactly ten properties and no components:
//   UID            <error-event UID prefix>-<ics>, the same on every run
//   SUMMARY        Ferrow: Source calendar errors
//   DESCRIPTION    "Read errors:\n" and the errors' texts joined by "\n"
//   URL            the ics value as it is ("" for standard input)
//   SEQUENCE       0
//   CREATED, LAST-MODIFIED, DTSTAMP, DTSTART   now, in UTC
//   DTEND          now plus 300 seconds
// The ics value appears in UID and URL as shown (IcsValue::shown: its
// password, if any, as "xxxxx").
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ical/ical.h"
#include "platform/text/error.h"

namespace ferrow::source {

std::shared_ptr<ical::Component> MakeSourceErrorEvent(std::chrono::system_clock::time_point now,
                                                      std::string_view shown_ics,
                                                      const std::vector<Error>& errors);

}  // namespace ferrow::source
