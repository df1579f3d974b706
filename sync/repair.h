// Repairs and stand-ins made before an event is sent: the event made fit to
// write, and the write-failure error event that takes a refused event's place.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/ical/ical.h"
#include "platform/log/logger.h"

namespace ferrow::sync {

// Rewrites an event's only SUMMARY (none or several: left alone) as valid
// TEXT without parameters: the escapes \\ \, \; \n \N stay as they are, a bare
// "," or ";" gets a backslash, a backslash that starts no escape is doubled, a
// line feed becomes \n, invalid UTF-8 becomes U+FFFD. A correctly escaped
// SUMMARY keeps its stored text, so it still equals its written copy on the
// next run.
void fixEvent(ical::Component& event);

// The write-failure error event of the event written at object_path (calendar
// path, run identifier, index): its UID is the error-event UID prefix, "-" and
// that path. now is the current time; an unreadable SUMMARY or DESCRIPTION is
// reported on standard and left out.
std::shared_ptr<ical::Component> errorEvent(const ical::Component& event, std::string_view object_path,
                                            std::chrono::system_clock::time_point now,
                                            log::Logger& standard);

}  // namespace ferrow::sync
