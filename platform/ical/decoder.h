// The iCalendar reader. One call reads exactly one top-level component, which
// must be a VCALENDAR, and stops at its END: whatever follows is not read.
//
// Lines end with LF or CRLF (a lone CR is an ordinary byte); a line that
// begins with a space or a tab continues the previous one without that
// character; empty lines are skipped; lines have no length limit. Property,
// parameter and component names are upper-cased, values are kept unchanged.
// Nothing else is validated. The first problem ends decoding with one of the
// reader's errors ("EOF" for a cut-off or empty stream, the "ical: ..." texts
// otherwise) and nothing of the input is kept. Decoding never crashes and
// never ends the process, whatever the bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ical/component.h"
#include "platform/text/error.h"

namespace ferrow::ical {

// Decodes the calendar at the start of bytes. The result's properties view
// those bytes, and the components keep them alive.
Result<std::shared_ptr<Component>> Decode(std::shared_ptr<const std::string> bytes);

// The same on a copy of bytes.
Result<std::shared_ptr<Component>> Decode(std::string_view bytes);

}  // namespace ferrow::ical
