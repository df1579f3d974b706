// TokenFile: the file of one OAuth 2.0 login, in the configuration file's
// syntax. Nothing secret is built in: the client comes from the file (or the
// terminal, at login).
#pragma once

#include <string>
#include <string_view>

#include "platform/text/error.h"

namespace ferrow::oauth {

// Google's endpoints and the scope of its CalDAV API.
inline constexpr std::string_view kGoogleAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kGoogleScope = "https://www.googleapis.com/auth/calendar";

// The largest token file read.
inline constexpr size_t kMaxTokenFileSize = size_t{64} << 10;

struct TokenFile {
  std::string client_id;
  std::string client_secret;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string scope;
  std::string refresh_token;
};

// Returns the file's settings. The syntax: lines of "key = value", white
// space around key and value trimmed, blank lines and lines beginning with
// "#" skipped, a value in double quotes losing one quote at each end. The
// keys:
//   client_id               the OAuth client (from the provider's console)
//   client_secret           its secret; may be empty (a public client)
//   authorization_endpoint  where the browser logs in
//   token_endpoint          where codes and refresh tokens are traded
//   scope                   what is asked for
//   refresh_token           written by the login, read by every run
// A file naming neither endpoint is a Google login: Google's endpoints and
// its calendar scope are filled in. Errors name lines, never a word of the
// file (a line may hold a secret): "line N: missing equals", "line N:
// unknown key %q", "line N: key %q given twice".
Result<TokenFile> ParseTokenFile(std::string_view text);

// Returns the text with key set to value: the line of that key rewritten in place
// (comments and other lines kept as they are), or "key = value" added at the
// end when there is none.
std::string SetTokenFileValue(std::string_view text, std::string_view key, std::string_view value);

}  // namespace ferrow::oauth
