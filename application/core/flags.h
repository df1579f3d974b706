// Flags: the program's standard options, -help/-h, -config, -version/-v and
// -legal, registered on the program's option set beside its own options.
#pragma once

#include <optional>
#include <string>

#include "platform/embedded/file_tree.h"
#include "platform/options/flag_set.h"
#include "platform/text/error.h"

namespace ferrow::core {

// Use: fill the record, call Set after registering the program's own options,
// parse the command line, then call Handle. Handle applies the configuration
// file that -config names and then serves help, version or legal notices (in
// that order of precedence, only one of them) and ends the process with
// status 0 through the option set's exit function, or returns so that the run
// goes on. Set binds the option set to this record's fields: the record must
// outlive the set's use and must not move.
class Flags {
 public:
  // Shown by -version; when empty, -version and -v are not registered.
  std::string version;
  // Shown by -legal; when absent, -legal is not registered.
  std::optional<embedded::FileTree> legal_notices;
  // Printed after the option list by -help; nothing extra when empty.
  std::string usage;
  // The default of -config; a file missing at exactly this path is no error.
  std::string default_configuration_path;

  Flags() = default;
  Flags(const Flags&) = delete;
  Flags& operator=(const Flags&) = delete;

  // Registers the standard options on set. Always returns no error.
  Error Set(options::FlagSet& set);
  // Applies the configuration file and serves help, version or legal notices
  // (ending the process with status 0), or returns. Errors: the
  // configuration's (config.h) and the legal-notice listing's.
  Error Handle(options::FlagSet& set);

 private:
  bool show_version_ = false;
  bool show_legal_ = false;
  bool show_help_ = false;
  std::string config_path_;
};

}  // namespace ferrow::core
