#include "destination/access_token.h"

#include "platform/oauth/token_client.h"
#include "platform/oauth/token_file.h"
#include "platform/text/format.h"
#include "platform/text/secrets.h"

namespace ferrow::destination {

// Called before the feed is read and before anything is written, so a refused
// token ends the run with the calendar untouched.
//
// The file is read from its path after core::ExpandPath; a file that group or
// others may read or write is still used, after the same warning as a netrc
// file's. When the endpoint gives a new refresh token (rotation), the file is
// rewritten with it, atomically and with mode 0600; when that cannot be done
// (a file served read-only, as systemd's LoadCredential= does) the run goes
// on with "warning: the new refresh token cannot be kept: CAUSE; if the old
// one stops working, log in again with -login".
//
// Errors: the path expansion's, the read's ("open PATH: CAUSE"), "token file
// %q: line N: ...", "token file %q holds no refresh_token: log in first with
// ferrow -login %s", "token file %q names no token_endpoint", and the token
// client's (token_client.h).
Result<std::string> AccessToken(std::string_view oauth, const PathExpander& expand, System& system,
                                http::Transport& transport, log::Logger& progress, log::Logger& standard) {
  Result<std::string> path = expand(oauth);
  if (!path.ok()) return path.error();
  progress.Printf("Reading token file: %q", oauth);
  Result<std::string> text = system.ReadFile(path.value(), oauth::kMaxTokenFileSize);
  if (!text.ok()) return text.error();
  WarnOfOpenMode(system, path.value(), "token file", standard);
  Result<oauth::TokenFile> file = oauth::ParseTokenFile(text.value());
  if (!file.ok()) return Errorf("token file %q: %s", path.value(), file.error());
  if (file.value().refresh_token.empty()) {
    return Errorf("token file %q holds no refresh_token: log in first with ferrow -login %s", path.value(),
                  path.value());
  }
  if (file.value().token_endpoint.empty()) return Errorf("token file %q names no token_endpoint", path.value());

  Result<oauth::Tokens> tokens = oauth::Refresh(transport, file.value());
  if (!tokens.ok()) return tokens.error();
  const std::string& rotated = tokens.value().refresh_token;
  if (!rotated.empty() && rotated != file.value().refresh_token) {
    Error e = system.ReplaceFile(path.value(), oauth::SetTokenFileValue(text.value(), "refresh_token", rotated), 0600);
    if (!e.ok()) {
      standard.Printf(
          "warning: the new refresh token cannot be kept: %s; if the old one stops working, log in again with -login",
          WithoutSecrets(e.text(), {rotated, tokens.value().access_token}));
    }
  }
  return std::move(tokens.value().access_token);
}

}  // namespace ferrow::destination
