// HexDigest: a short name for a text that is the same on every run and on
// every machine: 16 lower-case hexadecimal digits of its 64-bit FNV-1a hash.
// It tells texts apart (a lock file's name, a UID made of an address); it is
// no cryptographic digest and guards no secret of a guessable text.
#pragma once

#include <string>
#include <string_view>

namespace ferrow {

std::string HexDigest(std::string_view text);

}  // namespace ferrow
