// The %q quoting of every message: a text in double quotes with backslash
// escapes for '"', '\\', the C escapes \a \b \f \n \r \t \v, other control
// characters and each byte of invalid UTF-8 as \xNN, and non-printable Unicode
// characters (C1 controls, format characters such as U+FEFF, line and
// paragraph separators, spaces other than ' ', private use) as \uNNNN or
// \UNNNNNNNN. Printable non-ASCII characters (é, …) stay as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// "text" with escapes.
std::string Quote(std::string_view text);
// ["a" "b"], or [] for an empty list.
std::string QuoteList(const std::vector<std::string>& texts);
// One character in single quotes: 'x', '\'', '\n', '\u00a0'. A code point that
// is no valid Unicode scalar value is shown as U+FFFD.
std::string QuoteChar(char32_t c);

// Decodes one UTF-8 sequence at the start of s. Returns the code point and its
// length in bytes, or length 1 with code point U+FFFD for an invalid byte.
struct DecodedRune {
  char32_t rune;
  size_t size;
  bool valid;
};
DecodedRune DecodeRune(std::string_view s);
// Appends the UTF-8 form of c.
void AppendRune(std::string& out, char32_t c);
// Whether a code point counts as printable (letters, marks, numbers,
// punctuation, symbols and the ASCII space).
bool IsPrintable(char32_t c);
// Replaces each byte of invalid UTF-8 by U+FFFD.
std::string ToValidUtf8(std::string_view s);

}  // namespace ferrow
