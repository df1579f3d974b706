// Access token: with -oauth, trades the refresh token of the token file
// (platform/oauth/token_file.h; written by -login) for an access token, which
// the CalDAV client sends as "Authorization: Bearer" to the server, and only
// to it.
#pragma once

#include <string>
#include <string_view>

#include "destination/server_location.h"
#include "platform/http/http.h"
#include "platform/log/logger.h"
#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::destination {

// Returns the access token for the token file oauth names (after expand).
// Prints "Reading token file: %q" on progress. A new refresh token from the
// endpoint is written back to the file; when it cannot be, the run goes on
// after a warning on standard. No token and no client secret is printed. An
// error is the text of the run's fatal line.
Result<std::string> AccessToken(std::string_view oauth, const PathExpander& expand, System& system,
                                http::Transport& transport, log::Logger& progress, log::Logger& standard);

}  // namespace ferrow::destination
