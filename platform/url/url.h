// Url: a URL reference parsed after RFC 3986, with the parts split the way
// the rest of ferrow reads them: the scheme in lower case, user information
// (percent-decoded), the host with its port exactly as written (an IPv6
// literal keeps its brackets), the path with its escapes decoded and its
// written form kept when that differs from the canonical escaping, the query
// as written and the fragment decoded. "a:b.ics" has the scheme "a";
// "//a/b.ics" has the host "a" and the path "/b.ics". A text that is no URL
// reference fails with `parse "TEXT": CAUSE`, for example
//   parse "100%.ics": invalid URL escape "%.i".
// Nothing here touches the network or throws.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/error.h"

namespace ferrow::url {

struct Url {
  std::string scheme;  // lower case; "" for a relative reference
  std::string opaque;  // the rest of "scheme:opaque" when no "/" follows the colon
  bool has_user = false;
  std::string username;  // decoded
  bool has_password = false;
  std::string password;  // decoded
  std::string host;      // host or host:port, as written ("[::1]:80")
  std::string path;      // decoded
  std::string raw_path;  // the written (escaped) path when it is not the canonical escaping of path
  bool omit_host = false;    // "scheme:/path": no "//" written
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;     // without the "?", as written
  std::string fragment;      // decoded, without the "#"
  std::string raw_fragment;  // the written fragment when it is not the canonical escaping

  // The reference turned back into text, escaping what must be escaped.
  std::string String() const;
  // String() with a password shown as "xxxxx" (the user name stays).
  std::string Redacted() const;
  // The host without its port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port as written, "" when none.
  std::string Port() const;
  // The path as it goes on the wire: raw_path when it is a valid escaping of
  // path, else path escaped.
  std::string EscapedPath() const;
  // The fragment as it is written back.
  std::string EscapedFragment() const;
  // The path (or "/" when empty) and "?query": what an HTTP request line names.
  std::string RequestUri() const;
  // Whether the reference has a scheme.
  bool IsAbs() const { return !scheme.empty(); }
  // The target of ref taken relative to this URL (RFC 3986 section 5.2).
  Url ResolveReference(const Url& ref) const;
  // Parses ref and resolves it against this URL.
  Result<Url> Parse(std::string_view ref) const;
};

// Parses a URL reference (absolute or relative).
Result<Url> Parse(std::string_view text);

// The text as written with the password of its user information replaced by
// "xxxxx" (the user name stays). The password is found where the parser finds
// it, also in a text that fails to parse for another reason, so no error
// text or log line shows it; a text without one comes back unchanged.
std::string Redact(std::string_view url_text);

// Decodes %XX escapes of a path segment; error `invalid URL escape "%.i"`
// (a bare cause, without the parse "TEXT" wrapper).
Result<std::string> PathUnescape(std::string_view s);
// Escapes a text so that it can be used as one path segment.
std::string PathEscape(std::string_view s);
// Escapes a text for a query component (space as "+").
std::string QueryEscape(std::string_view s);
// Decodes a query component ("+" as space, %XX escapes); the error as
// PathUnescape's.
Result<std::string> QueryUnescape(std::string_view s);

}  // namespace ferrow::url
