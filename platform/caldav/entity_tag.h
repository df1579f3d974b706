// Entity tags as WebDAV and HTTP carry them: a double-quoted string with
// backslash escapes ("abc", "a\"b"). The value is the text between the quotes
// with the escapes resolved. A weak tag (W/"abc") is no quoted string and
// fails, as does anything else that is not one: `malformed entity tag "TEXT"`.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/error.h"

namespace ferrow::caldav {

Result<std::string> ParseEntityTag(std::string_view text);

}  // namespace ferrow::caldav
