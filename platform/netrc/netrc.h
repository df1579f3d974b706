// netrc: the reader of netrc files (login names and passwords by host), and
// the choice of which login goes to which host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/error.h"

namespace ferrow::netrc {

struct Entry {
  std::string name;  // the machine name; "" for the default entry
  std::string login;
  std::string password;
};

struct Netrc {
  std::vector<Entry> machines;  // in file order
  std::optional<Entry> default_entry;

  // The first machine entry whose name equals host byte for byte, else the
  // default entry, else null.
  const Entry* Find(std::string_view host) const;
};

// Parses a netrc file: a sequence of tokens separated by white space, each
// taken literally (quotes are part of it):
//   machine NAME     opens an entry
//   default          opens the default entry: once, after every machine
//   login VALUE      at most once per entry, for the entry opened last
//   password VALUE   the same
//   account VALUE    allowed and ignored
//   macdef NAME      a macro, ignored; its body runs to the next empty line
//   # ...            a comment to the end of the line (where a keyword is due)
// Any other word where a keyword is due is an error. Errors read
// "line N: MESSAGE" with the line of the offending token; a message names
// keywords only, never a word of the file (a stray word may be part of a
// password).
Result<Netrc> Parse(std::string_view text);

// Whether two host names (without ports) share a registrable domain after
// the public suffix list (libpsl): "p07-caldav.icloud.com" and
// "caldav.icloud.com" do, "a.github.io" and "b.github.io" do not. Equal names
// always do; an IP address shares one with itself only, and so does a name
// with no registrable domain ("localhost").
bool SameRegistrableDomain(std::string_view a, std::string_view b);

// Which login goes to a host (host or host:port, as written in its URL)
// that a run reaches besides its first one, whose login is given and whose
// host is given_host:
//   - the machine entry of that exact name (the default entry is for the
//     first host only: it names no host);
//   - else given, when both host names share a registrable domain;
//   - else none, and why_not says why nothing is sent.
// With no given login (given null), only the machine entry counts.
struct HostLogin {
  std::optional<Entry> login;
  std::string why_not;  // set when login is not
};
HostLogin LoginFor(const Netrc& netrc, std::string_view host, std::string_view given_host, const Entry* given);

}  // namespace ferrow::netrc
