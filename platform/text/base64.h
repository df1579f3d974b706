// Base64 (RFC 4648): the standard form with padding, which a Basic login
// takes on the wire (RFC 7617), and the URL-safe form without padding, which
// OAuth's PKCE verifier, challenge and state take (RFC 7636); and the
// characters of a token68, the form credentials take after their scheme in an
// Authorization or WWW-Authenticate header (RFC 9110 section 11.2). One
// encoder serves both forms.
#pragma once

#include <string>
#include <string_view>

namespace ferrow {

// Standard Base64 (RFC 4648 section 4), "=" padding to a multiple of four.
std::string Base64(std::string_view bytes);

// Base64 with the URL-safe alphabet (RFC 4648 section 5: "-" and "_" for
// "+" and "/") and no padding.
std::string Base64Url(std::string_view bytes);

// Whether c may stand in a token68 before its trailing "=": an ASCII letter
// or digit, or one of "-._~+/" (which holds both Base64 alphabets).
constexpr bool IsToken68Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

}  // namespace ferrow
