// The token endpoint of an OAuth 2.0 authorization server (RFC 6749): a
// refresh token traded for an access token (section 6), and the code of a
// login traded for both (section 4.1.3, with the PKCE verifier of RFC 7636).
#pragma once

#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/oauth/token_file.h"
#include "platform/text/error.h"

namespace ferrow::oauth {

struct Tokens {
  std::string access_token;
  // A new refresh token, when the server gave one (rotation); else "".
  std::string refresh_token;
  // The access token's lifetime in seconds; 0 when the server did not say.
  long long expires_in = 0;
};

// Both calls authenticate the client in the form body (client_id, and
// client_secret when it has one). The answer must be a JSON object with an
// access_token of type Bearer (RFC 6750).
//
// A refusal reads as what to do about it, never as a secret (an
// error_description that repeats a secret of the request is left out):
//   invalid_grant        "the refresh token was refused (invalid_grant): it
//                         was revoked, or it expired (Google lets the refresh
//                         tokens of an app in \"Testing\" live 7 days); log in
//                         again with -login"
//   invalid_client       "the client was refused (invalid_client): check
//                         client_id and client_secret"
//   unauthorized_client  "the client may not use this grant (unauthorized_client)"
//   another code         "the token endpoint refused the request (CODE)"
// each followed by ": DESCRIPTION" when the server gave one; an answer that
// is no such object: "the token endpoint answered STATUS REASON", or "the
// token endpoint's answer holds no access_token", or "the token endpoint gave
// a token of type %q, not Bearer", or "the token endpoint's answer is no JSON
// object". Every error is wrapped as
// `token endpoint "URL": CAUSE`; a failed request is the transport's error.

// Trades file.refresh_token for an access token.
Result<Tokens> Refresh(http::Transport& transport, const TokenFile& file);

// Trades the code of a login for tokens.
Result<Tokens> ExchangeCode(http::Transport& transport, const TokenFile& file, std::string_view code,
                            std::string_view verifier, std::string_view redirect_uri);

}  // namespace ferrow::oauth
