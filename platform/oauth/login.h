// The one-time login of an OAuth 2.0 client that runs on the user's own
// machine (RFC 8252): the authorization-code flow with PKCE (RFC 7636, S256)
// and a loopback redirect.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/oauth/token_file.h"
#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::oauth {

// Where the login talks to its user.
class Terminal {
 public:
  virtual ~Terminal();
  // Whether there is a terminal to talk to at all.
  virtual bool Present() = 0;
  // Shows prompt and reads one line (without its line end); hidden: the
  // typing is not echoed.
  virtual Result<std::string> Ask(std::string_view prompt, bool hidden) = 0;
  // Shows one line.
  virtual void Say(std::string_view line) = 0;
};

// The process's terminal: standard input (which must be one) and standard
// output.
std::unique_ptr<Terminal> NewStdioTerminal();

// Starts the desktop's browser on url (xdg-open, without a shell, its output
// discarded, not waited for); false when it cannot be started.
bool StartBrowser(const std::string& url);

struct LoginWorld {
  System& system;
  http::Transport& transport;  // for the token endpoint
  Terminal& terminal;
  std::function<bool(const std::string& url)> open_browser;
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
};

// Runs the login for the token file at path:
//   1. reads the token file (a missing one is an empty one) and asks on the
//      terminal for what it lacks: the client ID, the client secret (not
//      echoed; may be left empty), an endpoint when the file names only the
//      other one;
//   2. listens on 127.0.0.1 at a port the system picks, for one redirect;
//   3. prints the authorization URL and starts a browser on it when one can
//      be started (never required: the URL can be opened anywhere that
//      reaches this machine's loopback, e.g. by an SSH tunnel);
//   4. waits (at most the time-out) for the browser to come back to the
//      redirect URI with the code and the state it was sent with: a request
//      with another state or another path is answered with an error page and
//      the wait goes on; an error the authorization server sends back ends
//      the login ("the authorization server refused the login (CODE)");
//   5. trades the code, with the PKCE verifier, for a refresh token;
//   6. writes the token file back atomically with mode 0600: the file's own
//      lines kept, the asked-for values and refresh_token set.
// Nothing secret is printed: not the client secret, the code, the verifier
// or a token.
// Errors: "-login needs a terminal (standard input is none)", the file's own
// ("token file %q: line N: ..."), "no client_id given" (or another key asked
// for), the redirect's and the token endpoint's.
Error Login(const std::string& path, LoginWorld& world);

// The pieces of the flow, for tests.

// Base64 with the URL-safe alphabet and no padding (RFC 4648 section 5).
std::string Base64Url(std::string_view bytes);

struct Pkce {
  std::string verifier;   // 43 characters from 32 random bytes
  std::string challenge;  // Base64Url(SHA-256(verifier))
};
Pkce MakePkce(System& system);
// The S256 challenge of a verifier.
std::string Challenge(std::string_view verifier);

// The authorization endpoint with response_type=code, client_id,
// redirect_uri, scope (when set), state, code_challenge and
// code_challenge_method=S256, access_type=offline and prompt=consent (so that
// Google gives a refresh token on every login; other servers ignore them).
std::string AuthorizationUrl(const TokenFile& file, std::string_view redirect_uri, std::string_view state,
                             std::string_view challenge);

}  // namespace ferrow::oauth
