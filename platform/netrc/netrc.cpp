#include "platform/netrc/netrc.h"

#include <libpsl.h>

#include <mutex>

#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/url/url.h"

namespace ferrow::netrc {

const Entry* Netrc::Find(std::string_view host) const {
  for (const Entry& e : machines) {
    if (e.name == host) return &e;
  }
  return default_entry ? &*default_entry : nullptr;
}

namespace {

// Walks the text token by token, counting lines.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The next token, or false at the end. line() is then the token's line.
  bool Next(std::string_view& token) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
    if (pos_ >= text_.size()) return false;
    size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
    token = text_.substr(start, pos_ - start);
    return true;
  }
  // Skips the rest of the current line.
  void SkipLine() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }
  // Skips a macro body: from the next line up to and including the first
  // empty line (a line with nothing but an optional carriage return).
  void SkipMacro() {
    SkipLine();
    while (pos_ < text_.size()) {
      ++pos_;  // the line feed
      ++line_;
      size_t start = pos_;
      SkipLine();
      std::string_view body_line = text_.substr(start, pos_ - start);
      if (body_line.empty() || body_line == "\r") return;
    }
  }
  int line() const { return line_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

Result<Netrc> Parse(std::string_view text) {
  Netrc netrc;
  Scanner scanner(text);
  Entry* current = nullptr;
  bool has_login = false, has_password = false;
  // Messages name keywords and lines, never a word of the file, which may be
  // part of a password.
  auto fail = [](int line, std::string_view message) { return Errorf("line %d: %s", line, message); };

  std::string_view token;
  while (scanner.Next(token)) {
    int line = scanner.line();
    if (token.front() == '#') {
      scanner.SkipLine();
      continue;
    }
    std::string_view value;
    auto need_value = [&]() { return scanner.Next(value); };
    if (token == "machine") {
      if (netrc.default_entry) return fail(line, "machine entry after the default entry");
      if (!need_value()) return fail(line, "machine without a name");
      netrc.machines.push_back(Entry{std::string(value), "", ""});
      current = &netrc.machines.back();
      has_login = has_password = false;
    } else if (token == "default") {
      if (netrc.default_entry) return fail(line, "more than one default entry");
      netrc.default_entry = Entry{};
      current = &*netrc.default_entry;
      has_login = has_password = false;
    } else if (token == "login" || token == "password" || token == "account") {
      const std::string keyword(token);
      if (current == nullptr) return fail(line, keyword + " outside of a machine or default entry");
      if (!need_value()) return fail(line, keyword + " without a value");
      if (keyword == "login") {
        if (has_login) return fail(line, "login given twice in one entry");
        has_login = true;
        current->login = std::string(value);
      } else if (keyword == "password") {
        if (has_password) return fail(line, "password given twice in one entry");
        has_password = true;
        current->password = std::string(value);
      }
    } else if (token == "macdef") {
      if (!need_value()) return fail(line, "macdef without a name");
      scanner.SkipMacro();
    } else {
      return fail(line, "a word where a keyword is due (a value with white space in it?)");
    }
  }
  return netrc;
}

namespace {

// Whether a host name is an IP address: an IPv4 dotted quad or an IPv6
// literal (brackets already taken off).
bool IsIpAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  if (host.empty()) return false;
  for (char c : host) {
    if (!IsDigit(c) && c != '.') return false;
  }
  return true;
}

// The public suffix list: the newest of libpsl's built-in one and the
// system's (/usr/share/publicsuffix), loaded once.
const psl_ctx_t* SuffixList() {
  static const psl_ctx_t* list = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    list = psl_latest(nullptr);
    if (list == nullptr) list = psl_builtin();
  });
  return list;
}

// The host name of a host or host:port as written (IPv6 brackets taken off).
std::string HostName(std::string_view host) {
  url::Url u;
  u.host = std::string(host);
  return ToLower(u.Hostname());
}

}  // namespace

bool SameRegistrableDomain(std::string_view a, std::string_view b) {
  std::string x = ToLower(a), y = ToLower(b);
  while (x.ends_with('.')) x.pop_back();
  while (y.ends_with('.')) y.pop_back();
  if (x == y) return !x.empty();
  if (IsIpAddress(x) || IsIpAddress(y)) return false;
  const psl_ctx_t* list = SuffixList();
  if (list == nullptr) return false;
  const char* dx = psl_registrable_domain(list, x.c_str());
  const char* dy = psl_registrable_domain(list, y.c_str());
  return dx != nullptr && dy != nullptr && std::string_view(dx) == std::string_view(dy);
}

HostLogin LoginFor(const Netrc& netrc, std::string_view host, std::string_view given_host, const Entry* given) {
  for (const Entry& e : netrc.machines) {
    if (e.name == host) return HostLogin{e, ""};
  }
  if (given == nullptr) return HostLogin{std::nullopt, Format("no credentials for %q in netrc", host)};
  if (SameRegistrableDomain(HostName(host), HostName(given_host))) return HostLogin{*given, ""};
  return HostLogin{std::nullopt,
                   Format("%q has no netrc entry and does not share a registrable domain with %q", host,
                          given_host)};
}

}  // namespace ferrow::netrc
