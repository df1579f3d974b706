#include "platform/http/sent_secrets.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/base64.h"
#include "platform/text/secrets.h"
#include "platform/url/url.h"

namespace ferrow::http::internal {

void SentSecrets::Add(std::string secret) {
  if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  // Longest first, so that a secret holding another is hidden whole.
  auto at = std::find_if(secrets_.begin(), secrets_.end(), [&](const std::string& s) { return s.size() < secret.size(); });
  secrets_.insert(at, std::move(secret));
}

void SentSecrets::Note(const Request& request) {
  auto login = [this](const std::string& user, const std::string& password) {
    if (password.empty()) return;
    Add(password);
    Add(user + ":" + password);
    Add(Base64(user + ":" + password));
  };
  if (request.login) {
    login(request.login->user, request.login->password);
    Add(request.login->bearer);
  }
  if (Result<url::Url> u = url::Parse(request.url); u.ok() && u.value().has_password) {
    login(u.value().username, u.value().password);
  }
  for (const Header& h : request.headers) {
    if (!EqualFold(h.name, "Authorization") && !EqualFold(h.name, "Proxy-Authorization")) continue;
    const std::string_view value = Trim(h.value);
    const size_t space = value.find(' ');
    if (space != std::string_view::npos) Add(std::string(Trim(value.substr(space + 1))));
    Add(std::string(value));
  }
  for (const std::string& secret : request.secrets) Add(secret);
}

Result<Response> SentSecrets::Clean(Result<Response> answer) const {
  if (!answer.ok()) return Error::Of(CleanedText(answer.error().text(), secrets_));
  Response& r = answer.value();
  if (r.status < 200 || r.status > 299) {
    r.reason = CleanedText(std::move(r.reason), secrets_);
    r.body = CleanedText(std::move(r.body), secrets_);
    for (Header& h : r.headers) h.value = WithoutSecrets(std::move(h.value), secrets_);
  }
  if (!r.body_error.ok()) r.body_error = Error::Of(CleanedText(r.body_error.text(), secrets_));
  return answer;
}

}  // namespace ferrow::http::internal
