// netrc: the reader of netrc files (login names and passwords by host). The
// text is a sequence of tokens separated by white space, each taken
// literally (quotes are part of it):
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

Result<Netrc> Parse(std::string_view text);

}  // namespace ferrow::netrc
