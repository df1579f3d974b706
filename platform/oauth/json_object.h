// ParseJsonObject: reads the members of one JSON object (RFC 8259), the form
// of an OAuth 2.0 token endpoint's answers, with nlohmann's JSON parser.
// Each member's value is kept as text: a string decoded (escapes undone, \u
// escapes as UTF-8), an integer in decimal digits, another number as
// written, true, false or null; an object or array member is checked and
// kept as "" (nesting up to 32 deep). A name given twice keeps its first
// value. Errors name the byte offset, never the text: "invalid JSON at byte
// N". A pure function over bytes.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/text/error.h"

namespace ferrow::oauth {

Result<std::map<std::string, std::string>> ParseJsonObject(std::string_view text);

}  // namespace ferrow::oauth
