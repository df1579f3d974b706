// Access token: with -oauth, every run trades the refresh token of the token
// file named there (see platform/oauth/token_file.h; written by -login) for
// an access token, which the CalDAV client then sends as "Authorization:
// Bearer" to the server, and only to it. This happens before the feed is
// read and before anything is written, so a refused token ends the run with
// the calendar untouched.
//
// Prints "Reading token file: %q" on progress (the value as given). The
// file is read from its path after core::ExpandPath; a file that group or
// others may read or write is still used, after the same warning as a netrc
// file's. When the token endpoint hands out a new refresh token (rotation),
// the file is rewritten with it, atomically and with mode 0600; when that
// cannot be done (a file served read-only, as systemd's LoadCredential= does)
// the run goes on with the line "warning: the new refresh token cannot be
// kept: CAUSE; if the old one stops working, log in again with -login".
// No token and no client secret is ever printed.
//
// Runs that share the token file take turns: each holds the lock of
// PATH.lock (a FileLock beside the file, removed as it lets go) from reading
// the file to writing the new refresh token back; one that finds it held
// prints "…waiting for another run using this token file: %q" (the lock
// file) on progress and waits up to wait.
//
// Errors, each the text of the run's fatal line: the path expansion's, the
// read's ("open PATH: CAUSE"), "token file %q: line N: ...", "token file %q
// holds no refresh_token: log in first with ferrow -login %s", "token file
// %q names no token_endpoint", "token file %q is in use by another run: gave
// up after %s waiting for %q" (the path, the wait, the lock file), and the
// token client's (token_client.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "destination/server_location.h"
#include "platform/http/http.h"
#include "platform/log/logger.h"
#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::destination {

Result<std::string> AccessToken(std::string_view oauth, const PathExpander& expand, System& system,
                                http::Transport& transport, std::chrono::milliseconds wait, log::Logger& progress,
                                log::Logger& standard);

}  // namespace ferrow::destination
