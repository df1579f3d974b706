// The configuration file: lines of "key = value" that set options by name, as
// if they had been given on the command line. A value given on the command
// line always wins, even one equal to the option's default. Also ExpandPath, which
// expands a leading "~/" in paths.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/options/flag_set.h"
#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::core {

// The error of one configuration line. Its error text is message alone; the
// line number (from 1; 0 when no line is concerned) stays in the record.
struct ConfigError {
  std::string message;
  int64_t line = 0;

  ferrow::Error AsError() const { return ferrow::Error::Of(message); }
};

// Each function below returns the error of the configuration, if any. When
// that error is a ConfigError and config_error is given, the record is also
// stored there (errors of the option set and of opening a file are not
// ConfigErrors and carry no line number).

// Applies the configuration file that the option `name` names; no file when
// its value is empty. Error: "missing flag: NAME" when no such option exists.
Error ApplyConfigFlag(options::FlagSet& set, std::string_view name, ConfigError* config_error = nullptr);

// Applies one configuration file. The path is used as given ("~/" is not
// expanded). A file missing at exactly default_path is no error; any other
// opening failure is ("open PATH: CAUSE").
Error ApplyConfigFile(options::FlagSet& set, const std::string& path, const std::string& default_path,
                      ConfigError* config_error = nullptr);

// Applies the configuration lines read from stream. Once the set has parsed
// a command line, a line whose option was set before the file (by that
// command line) is skipped. Errors: "missing equals: LINE" (a ConfigError
// with its line number), "configuration larger than 1 MiB" (a ConfigError,
// numbered as the line it stopped in), and the option set's own errors
// unchanged ("no such flag -KEY", "parse error").
// Lines: white space around the line, the key and the value is trimmed; blank
// lines and lines that begin with "#" are skipped (a "#" later in a line is no
// comment); the line is split at its first "="; a value in double quotes loses
// one quote at each end. A line longer than 65,536 bytes with its line end
// ends the reading silently: the lines before it stay applied. A stream of
// more than 1 MiB is an error ("configuration larger than 1 MiB").
Error ApplyConfig(options::FlagSet& set, std::FILE* stream, ConfigError* config_error = nullptr);

// Replaces a leading "~/" by the home directory ($HOME) and cleans the
// result; any other path is returned unchanged. Error when a home directory is
// needed and $HOME is unset or empty: "$HOME is not defined".
Result<std::string> ExpandPath(System& system, std::string_view path);

// The path cleaned lexically: repeated "/" collapsed, "." and ".." elements
// resolved, no trailing "/"; "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace ferrow::core
