// SentSecrets: what the real client has sent that no one may read again, and
// the cleaning of every answer of it, done once where the answer comes back
// from the transport and before any caller sees it: a server or a proxy that
// echoes the request in its error page (some do) then shows "xxxxx" where
// the login was. Internal to platform/http.
#pragma once

#include <string>
#include <vector>

#include "platform/http/http.h"

namespace ferrow::http::internal {

class SentSecrets {
 public:
  // Keeps the secrets request carries: its login's password, "user:password"
  // and that in Base64 (a Basic login on the wire), its access token; the
  // same of a password in its URL; the credentials of an Authorization
  // header; and its own Request::secrets.
  void Note(const Request& request);

  // answer with every secret noted so far (of any request of this client)
  // as "xxxxx" and its control bytes cut (see CleanedText): a failure's
  // text, and of an answer other than 2xx its reason phrase, body and header
  // values (those without the control-byte cut), and the text of a body
  // that broke off. A 2xx answer's head and body are what was asked for
  // (the tokens a token endpoint hands out, a calendar's objects) and stay
  // as they came.
  Result<Response> Clean(Result<Response> answer) const;

 private:
  void Add(std::string secret);

  std::vector<std::string> secrets_;  // each once, longest first
};

}  // namespace ferrow::http::internal
