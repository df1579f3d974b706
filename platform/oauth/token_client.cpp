#include "platform/oauth/token_client.h"

#include <map>
#include <utility>

#include "platform/oauth/json_object.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/text/secrets.h"
#include "platform/url/url.h"

namespace ferrow::oauth {
namespace {

using Form = std::vector<std::pair<std::string_view, std::string_view>>;

std::string FormBody(const Form& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out += '&';
    out += url::QueryEscape(name);
    out += '=';
    out += url::QueryEscape(value);
  }
  return out;
}

std::string Value(const std::map<std::string, std::string>& members, const std::string& name) {
  auto it = members.find(name);
  return it == members.end() ? "" : it->second;
}

// What an error code of RFC 6749 section 5.2 asks of the user.
std::string Refusal(std::string_view code) {
  if (code == "invalid_grant") {
    return "the refresh token was refused (invalid_grant): it was revoked, or it expired (Google lets the refresh "
           "tokens of an app in \"Testing\" live 7 days); log in again with -login";
  }
  if (code == "invalid_client") return "the client was refused (invalid_client): check client_id and client_secret";
  if (code == "unauthorized_client") return "the client may not use this grant (unauthorized_client)";
  return Format("the token endpoint refused the request (%s)", code);
}

Result<Tokens> Ask(http::Transport& transport, const TokenFile& file, Form form,
                   std::initializer_list<std::string_view> secrets, std::string_view refused_grant) {
  form.emplace_back("client_id", file.client_id);
  if (!file.client_secret.empty()) form.emplace_back("client_secret", file.client_secret);
  http::Request request;
  request.method = "POST";
  request.url = file.token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = FormBody(form);
  // The transport keeps them out of its answer; a server that repeats one
  // in its error_description shows "xxxxx".
  for (std::string_view secret : secrets) request.secrets.emplace_back(secret);
  Result<http::Response> answer = http::Whole(transport.Do(request));
  if (!answer.ok()) return answer.error();
  const http::Response& response = answer.value();
  auto fail = [&](const std::string& cause) {
    return Errorf("token endpoint %q: %s", url::Redact(file.token_endpoint), cause);
  };

  Result<std::map<std::string, std::string>> members = ParseJsonObject(response.body);
  const bool success = response.status >= 200 && response.status <= 299;
  if (members.ok() && !Value(members.value(), "error").empty()) {
    const std::string code = Value(members.value(), "error");
    std::string cause = code == "invalid_grant" ? std::string(refused_grant) : Refusal(code);
    const std::string description = Value(members.value(), "error_description");
    // The transport cleaned the answer as it came; decoding its JSON can
    // bring back what it hid ("1\/\/..." for "1//...", "\u001b" for a
    // control byte): a description repeating a secret is left out whole.
    if (!description.empty() && WithoutSecrets(description, request.secrets) == description) {
      cause += Format(": %s", CleanedText(description, {}));
    }
    return fail(cause);
  }
  if (!success) return fail(Format("the token endpoint answered %d %s", response.status, response.reason));
  if (!members.ok()) return fail("the token endpoint's answer is no JSON object");
  Tokens tokens;
  tokens.access_token = Value(members.value(), "access_token");
  if (tokens.access_token.empty()) return fail("the token endpoint's answer holds no access_token");
  const std::string type = Value(members.value(), "token_type");
  if (!EqualFold(type, "Bearer")) return fail(Format("the token endpoint gave a token of type %q, not Bearer", type));
  tokens.refresh_token = Value(members.value(), "refresh_token");
  const std::string expires = Value(members.value(), "expires_in");
  for (char c : expires) {
    if (c < '0' || c > '9' || tokens.expires_in > 1'000'000'000) break;
    tokens.expires_in = tokens.expires_in * 10 + (c - '0');
  }
  return tokens;
}

}  // namespace

Result<Tokens> Refresh(http::Transport& transport, const TokenFile& file) {
  return Ask(transport, file, {{"grant_type", "refresh_token"}, {"refresh_token", file.refresh_token}},
             {file.refresh_token, file.client_secret}, Refusal("invalid_grant"));
}

Result<Tokens> ExchangeCode(http::Transport& transport, const TokenFile& file, std::string_view code,
                            std::string_view verifier, std::string_view redirect_uri) {
  return Ask(transport, file,
             {{"grant_type", "authorization_code"},
              {"code", code},
              {"redirect_uri", redirect_uri},
              {"code_verifier", verifier}},
             {code, verifier, file.client_secret},
             "the code of the login was refused (invalid_grant): it was used already, or it expired, or the "
             "code verifier does not match");
}

}  // namespace ferrow::oauth
