// White space as Unicode defines it (the White_Space property), for texts
// that people write, such as the configuration file: besides the ASCII white
// space, U+0085, the no-break spaces, the spaces U+2000 to U+200A, the line
// and paragraph separators and the ideographic space.
#pragma once

#include <string_view>

namespace ferrow {

bool IsUnicodeSpace(char32_t c);

// s without the Unicode white space at either end; bytes of invalid UTF-8
// are never white space.
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace ferrow
