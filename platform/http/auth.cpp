#include "platform/http/auth.h"

#include "platform/text/ascii.h"
#include "platform/text/secrets.h"

namespace ferrow::http {
namespace {

// tchar of RFC 9110 section 5.6.2.
bool IsTokenChar(char c) {
  if (IsAlnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The characters of a token68 before its trailing "=" (RFC 9110 section 11.2).
bool IsToken68Char(char c) {
  return IsAlnum(c) || std::string_view("-._~+/").find(c) != std::string_view::npos;
}

// Reads one header value left to right.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // Skips white space and the commas of empty list elements.
  void SkipSeparators() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == ',')) ++pos_;
  }
  std::string_view Token() {
    const size_t start = pos_;
    while (!AtEnd() && IsTokenChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // A quoted-string after its opening quote, unescaped; false when it does
  // not end.
  bool Quoted(std::string& out) {
    ++pos_;  // the opening quote
    while (!AtEnd()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (AtEnd()) return false;
        out += text_[pos_++];
      } else {
        out += c;
      }
    }
    return false;
  }
  // Whether "token BWS =" follows (an auth-param, not a new challenge or a
  // token68 ending in "="), without moving.
  bool ParamFollows() const {
    size_t p = pos_;
    while (p < text_.size() && IsTokenChar(text_[p])) ++p;
    if (p == pos_) return false;
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    if (p >= text_.size() || text_[p] != '=') return false;
    ++p;
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    return p < text_.size() && text_[p] != '=' && text_[p] != ',';
  }
  // A token68 (letters, digits, "-._~+/", then any "="), or "" when none
  // appears here alone up to the next comma or the end.
  std::string_view Token68() {
    size_t p = pos_;
    while (p < text_.size() && IsToken68Char(text_[p])) ++p;
    if (p == pos_) return {};
    while (p < text_.size() && text_[p] == '=') ++p;
    size_t after = p;
    while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
    if (after < text_.size() && text_[after] != ',') return {};
    std::string_view out = text_.substr(pos_, p - pos_);
    pos_ = p;
    return out;
  }
  void Advance() { ++pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Digest algorithms libcurl computes (RFC 7616 section 3.3), in lower case.
bool DigestAlgorithmKnown(std::string_view algorithm) {
  const std::string a = ToLower(algorithm);
  return a.empty() || a == "md5" || a == "md5-sess" || a == "sha-256" || a == "sha-256-sess" ||
         a == "sha-512-256" || a == "sha-512-256-sess";
}

// Whether a Digest challenge's qop list (comma-separated) allows "auth";
// no qop at all is the RFC 2069 form, which libcurl answers too.
bool DigestQopUsable(std::string_view qop) {
  if (Trim(qop).empty()) return true;
  while (!qop.empty()) {
    const size_t comma = qop.find(',');
    if (EqualFold(Trim(qop.substr(0, comma)), "auth")) return true;
    if (comma == std::string_view::npos) break;
    qop.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string_view Challenge::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

std::vector<Challenge> ParseChallenges(std::string_view value) {
  std::vector<Challenge> out;
  Reader r(value);
  r.SkipSeparators();
  while (!r.AtEnd()) {
    const std::string_view scheme = r.Token();
    if (scheme.empty()) break;
    Challenge challenge;
    challenge.scheme = ToLower(scheme);
    r.SkipSpace();
    if (!r.ParamFollows()) challenge.token68 = std::string(r.Token68());
    bool broken = false;
    // Parameters, each after a comma, until a token that opens the next
    // challenge.
    while (challenge.token68.empty()) {
      r.SkipSeparators();
      if (!r.ParamFollows()) break;
      std::string name = ToLower(r.Token());
      r.SkipSpace();
      r.Advance();  // "="
      r.SkipSpace();
      std::string param_value;
      if (r.Peek() == '"') {
        if (!r.Quoted(param_value)) {
          broken = true;
          break;
        }
      } else {
        param_value = std::string(r.Token());
      }
      challenge.params.emplace_back(std::move(name), std::move(param_value));
      r.SkipSpace();
      if (!r.AtEnd() && r.Peek() != ',') {
        broken = true;
        break;
      }
    }
    out.push_back(std::move(challenge));
    if (broken) break;
    r.SkipSeparators();
  }
  return out;
}

std::optional<AuthScheme> PickScheme(const Headers& headers) {
  bool basic = false;
  for (const Header& h : headers) {
    if (!EqualFold(h.name, "WWW-Authenticate")) continue;
    for (const Challenge& c : ParseChallenges(h.value)) {
      if (c.scheme == "digest" && DigestAlgorithmKnown(c.Param("algorithm")) && DigestQopUsable(c.Param("qop"))) {
        return AuthScheme::kDigest;
      }
      basic |= c.scheme == "basic";
    }
  }
  if (basic) return AuthScheme::kBasic;
  return std::nullopt;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

void LoginTransport::Grant(std::string_view url, Login login) {
  Result<url::Url> u = url::Parse(url);
  if (!u.ok() || u.value().host.empty()) return;
  logins_.insert_or_assign(Origin(u.value()), std::move(login));
}

bool LoginTransport::Granted(std::string_view url) const {
  Result<url::Url> u = url::Parse(url);
  return u.ok() && logins_.contains(Origin(u.value()));
}

std::vector<Login> LoginTransport::Logins() const {
  std::vector<Login> out;
  for (const auto& [origin, login] : logins_) out.push_back(login);
  return out;
}

namespace {

// An access token is kept out of what comes back: a refusal's body and
// headers, and a failure's text.
void KeepTokenOut(Result<Response>& answer, const std::string& token) {
  if (token.empty()) return;
  if (!answer.ok()) {
    answer = Error::Of(WithoutSecrets(answer.error().text(), {token}));
    return;
  }
  Response& r = answer.value();
  if (r.status < 200 || r.status > 299) {
    r.body = WithoutSecrets(std::move(r.body), {token});
    for (Header& h : r.headers) h.value = WithoutSecrets(std::move(h.value), {token});
  }
  if (!r.body_error.ok()) r.body_error = Error::Of(WithoutSecrets(r.body_error.text(), {token}));
}

}  // namespace

const Login* LoginTransport::Find(std::string_view url) const {
  Result<url::Url> u = url::Parse(url);
  if (!u.ok()) return nullptr;
  auto found = logins_.find(Origin(u.value()));
  return found == logins_.end() ? nullptr : &found->second;
}

Result<Response> LoginTransport::Do(const Request& request) {
  const Login* login = Find(request.url);
  if (login == nullptr) return inner_.Do(request);
  Request with_login = request;
  with_login.login = *login;
  Result<Response> answer = inner_.Do(with_login);
  KeepTokenOut(answer, login->bearer);
  return answer;
}

void LoginTransport::Start(Request request, Completion done) {
  const Login* login = Find(request.url);
  if (login == nullptr) return inner_.Start(std::move(request), std::move(done));
  request.login = *login;
  inner_.Start(std::move(request), [token = login->bearer, done = std::move(done)](Result<Response> answer) {
    KeepTokenOut(answer, token);
    done(std::move(answer));
  });
}

size_t LoginTransport::Poll(std::chrono::system_clock::time_point until) { return inner_.Poll(until); }

}  // namespace ferrow::http
