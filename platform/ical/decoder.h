// The iCalendar reader. One call reads exactly one top-level component, which
// must be a VCALENDAR, and stops at its END: whatever follows is not read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ical/component.h"
#include "platform/text/error.h"

namespace ferrow::ical {

// The deepest nesting of components read; the VCALENDAR is at depth 1.
// Real calendars go three deep (VCALENDAR, VEVENT, VALARM).
inline constexpr int kMaxComponentDepth = 64;

// Decodes the calendar at the start of bytes. The result's properties view
// those bytes, and the components keep them alive. leave_out, when not
// empty, is the upper-case name of components directly under the VCALENDAR
// to leave out of the result with all they hold: they are read and checked
// (lines dropped, ENDs matched, errors) as any other, only not kept.
//
// A UTF-8 byte-order mark at the start is skipped, and so is white space
// (spaces, tabs, line ends) before the first line. Lines end with LF or CRLF
// (a lone CR is an ordinary byte); a line that begins with a space or a tab
// continues the previous one without that character; empty lines are
// skipped; lines have no length limit. Property, parameter and component
// names are upper-cased, values are kept unchanged. Nothing else is
// validated.
//
// A line after the first that does not parse (no colon, an empty name, bad
// parameter quoting) is left out, so that one bad property costs only itself:
// "ical: line %d dropped: %s" with the number of its first physical line (1
// for the first line of the input) and the reason is added to *dropped when
// dropped is given. Damage to the structure still ends decoding with one of
// the reader's errors, and nothing of the input is kept: "EOF" for a cut-off
// or empty stream, a first line that is no BEGIN, a top level other than
// VCALENDAR, an END that does not match, components nested deeper than
// kMaxComponentDepth ("ical: malformed component: components nested deeper
// than %d"). Decoding never crashes and never ends the process, whatever the
// bytes.
Result<std::shared_ptr<Component>> Decode(std::shared_ptr<const std::string> bytes,
                                          std::vector<std::string>* dropped = nullptr,
                                          std::string_view leave_out = {});

// The same on a copy of bytes.
Result<std::shared_ptr<Component>> Decode(std::string_view bytes, std::vector<std::string>* dropped = nullptr);

}  // namespace ferrow::ical
