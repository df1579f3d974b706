// Entity tags as WebDAV and HTTP carry them (RFC 9110): a double-quoted
// string whose value is the bytes between the quotes, taken as they are.
// Entity tags have no escapes: a backslash is a byte of the tag like any
// other, so that a tag goes back to the server in If-Match exactly as the
// server gave it. A weak tag (W/"abc") is no quoted string and fails, as does
// anything else that is not one: `malformed entity tag "TEXT"`.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/error.h"

namespace ferrow::caldav {

// Returns the value of a strong entity tag: the bytes between its quotes. Fails
// when the text does not begin and end with a double quote, or when a double
// quote or a control byte (0x00 to 0x1F, 0x7F) is between them.
Result<std::string> ParseEntityTag(std::string_view text);

// Returns whether value can stand between an entity tag's quotes, and so
// travel in If-Match as it is: it holds no double quote and no control byte.
bool IsEntityTagValue(std::string_view value);

}  // namespace ferrow::caldav
