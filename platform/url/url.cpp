#include "platform/url/url.h"

#include <cstdint>

#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace ferrow::url {
namespace {

// Which component a text is escaped for or unescaped from; each allows its
// own set of characters unescaped.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

// Whether c must be written as %XX in a component of this mode (RFC 3986
// section 2: unreserved characters never, reserved ones depending on where
// they appear).
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delims, ":" and the brackets of an IPv6 literal may appear in a
    // host; "<", ">" and '"' are let through as browsers do.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!ShouldEscape(c, mode)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Decodes the %XX escapes of s. The causes are bare (no parse "TEXT" wrapper).
Result<std::string> Unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
        return Errorf("invalid URL escape %q", s.substr(i, 3));
      }
      // In a host, an escape may only encode a non-ASCII byte (a
      // registered name in UTF-8), apart from the "%25" of a zone.
      if (mode == Mode::kHost && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Errorf("invalid URL escape %q", s.substr(i, 3));
      }
      if (mode == Mode::kZone) {
        const unsigned char v = static_cast<unsigned char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return Errorf("invalid URL escape %q", s.substr(i, 3));
        }
      }
      i += 3;
      continue;
    }
    if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(static_cast<unsigned char>(c), mode)) {
      return Errorf("invalid character %q in host name", s.substr(i, 1));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Whether s is a written form that needs no further escaping in this mode.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// A text split at the colon after its scheme.
struct SchemeSplit {
  std::string_view scheme;  // empty when the text has none
  std::string_view rest;
};

// Splits "scheme:rest". A text whose first ":" comes before any character
// that cannot appear in a scheme has one; a leading ":" is an error.
Result<SchemeSplit> GetScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::Of("missing protocol scheme");
      return SchemeSplit{text.substr(0, i), text.substr(i + 1)};
    }
    break;
  }
  return SchemeSplit{{}, text};
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal: "[" address "]", optionally followed by ":port".
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error::Of("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return Errorf("invalid port %q after host", colon_port);
    // RFC 6874: a zone identifier follows "%25" and may hold escapes of its own.
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      Result<std::string> a = Unescape(host.substr(0, zone), Mode::kHost);
      if (!a.ok()) return a.error();
      Result<std::string> b = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!b.ok()) return b.error();
      Result<std::string> c = Unescape(host.substr(close), Mode::kHost);
      if (!c.ok()) return c.error();
      return a.value() + b.value() + c.value();
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) return Errorf("invalid port %q after host", colon_port);
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Error ParseAuthority(std::string_view authority, Url& u) {
  const size_t at = authority.rfind('@');
  Result<std::string> host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  u.host = std::move(host.value());
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error::Of("invalid userinfo");
  const size_t colon = userinfo.find(':');
  Result<std::string> name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name.ok()) return name.error();
  u.has_user = true;
  u.username = std::move(name.value());
  if (colon != std::string_view::npos) {
    Result<std::string> password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password.ok()) return password.error();
    u.has_password = true;
    u.password = std::move(password.value());
  }
  return {};
}

// Sets a component from the text written for it: decoded, and the written
// form kept (raw) only where escaping the decoded text again would not give
// it back.
Error SetEscaped(std::string_view written, Mode mode, std::string& decoded, std::string& raw) {
  Result<std::string> text = Unescape(written, mode);
  if (!text.ok()) return text.error();
  decoded = std::move(text.value());
  raw = Escape(decoded, mode) == written ? std::string() : std::string(written);
  return {};
}

Error SetPath(Url& u, std::string_view written) { return SetEscaped(written, Mode::kPath, u.path, u.raw_path); }

Error SetFragment(Url& u, std::string_view written) {
  return SetEscaped(written, Mode::kFragment, u.fragment, u.raw_fragment);
}

bool ContainsControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Parses a reference without its fragment.
Error ParseReference(std::string_view text, Url& u) {
  if (ContainsControlByte(text)) return Error::Of("invalid control character in URL");
  if (text == "*") {
    u.path = "*";
    return {};
  }
  Result<SchemeSplit> split = GetScheme(text);
  if (!split.ok()) return split.error();
  u.scheme = ToLower(split.value().scheme);
  std::string_view rest = split.value().rest;

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // "mailto:x", "a:b.ics": rootless, kept as opaque text.
      u.opaque = std::string(rest);
      return {};
    }
    // RFC 3986 section 4.2: in a relative reference, a colon in the first
    // segment would read as a scheme.
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error::Of("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error e = ParseAuthority(authority, u); !e.ok()) return e;
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omit_host = true;
  }
  return SetPath(u, rest);
}

// RFC 3986 section 5.2.4, on written (escaped) paths: ref joined to base and
// "." and ".." segments removed. The result begins with "/" unless empty.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    const size_t slash = base.rfind('/');
    full = std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return {};

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    const size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      const std::string str = dst.substr(1);
      const size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// Host and port of "host:port" / "[v6]:port"; the port is "" when absent.
void SplitHostPort(std::string_view host_port, std::string_view& host, std::string_view& port) {
  host = host_port;
  port = {};
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

// The byte range of the password in a URL text, found the way the parser
// reads the authority; false when the text has none.
bool FindPassword(std::string_view text, size_t& begin, size_t& end) {
  std::string_view head = text.substr(0, text.find('#'));
  head = head.substr(0, head.find('?'));
  size_t start = 0;
  if (Result<SchemeSplit> split = GetScheme(head); split.ok() && !split.value().scheme.empty()) {
    start = split.value().scheme.size() + 1;
  }
  if (head.substr(start, 2) != "//") return false;
  start += 2;
  const std::string_view authority = head.substr(start, head.substr(start).find('/'));
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return false;
  begin = start + colon + 1;
  end = start + at;
  return true;
}

// Leaves no user, host or path in u: what an opaque reference keeps.
void DropAuthorityAndPath(Url& u) {
  u.has_user = u.has_password = false;
  u.username.clear();
  u.password.clear();
  u.host.clear();
  u.path.clear();
  u.raw_path.clear();
}

// Whether a component is written as its raw form: one that is validly
// escaped and decodes to the component.
bool KeepsRaw(const std::string& raw, Mode mode, const std::string& decoded) {
  if (raw.empty() || !ValidEncoded(raw, mode)) return false;
  Result<std::string> text = Unescape(raw, mode);
  return text.ok() && text.value() == decoded;
}

}  // namespace

std::string Url::EscapedPath() const {
  if (KeepsRaw(raw_path, Mode::kPath, path)) return raw_path;
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string Url::EscapedFragment() const {
  if (KeepsRaw(raw_fragment, Mode::kFragment, fragment)) return raw_fragment;
  return Escape(fragment, Mode::kFragment);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user) {
      if (!(omit_host && host.empty() && !has_user)) {
        if (!host.empty() || !path.empty() || has_user) out += "//";
        if (has_user) {
          out += Escape(username, Mode::kUserPassword);
          if (has_password) {
            out += ':';
            out += Escape(password, Mode::kUserPassword);
          }
          out += '@';
        }
        if (!host.empty()) out += Escape(host, Mode::kHost);
      }
    }
    const std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // A first segment with a colon would read as a scheme: "./a:b".
      if (std::string_view(p).substr(0, p.find('/')).find(':') != std::string_view::npos) out += "./";
    }
    out += p;
  }
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  if (!fragment.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

std::string Url::Redacted() const {
  if (!has_password) return String();
  Url copy = *this;
  copy.password = "xxxxx";
  return copy.String();
}

std::string Url::Hostname() const {
  std::string_view h, p;
  SplitHostPort(host, h, p);
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h, p;
  SplitHostPort(host, h, p);
  return std::string(p);
}

std::string Url::RequestUri() const {
  std::string out = opaque;
  if (out.empty()) {
    out = EscapedPath();
    if (out.empty()) out = "/";
  } else if (out.substr(0, 2) == "//") {
    out = scheme + ":" + out;
  }
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  return out;
}

Url Url::ResolveReference(const Url& ref) const {
  Url out = ref;
  if (ref.scheme.empty()) out.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user) {
    // A network-path or absolute reference: only its own dot segments go.
    (void)SetPath(out, ResolvePath(ref.EscapedPath(), ""));
    return out;
  }
  if (!ref.opaque.empty()) {
    DropAuthorityAndPath(out);
    return out;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    out.raw_query = raw_query;
    if (ref.fragment.empty()) {
      out.fragment = fragment;
      out.raw_fragment = raw_fragment;
    }
  }
  if (ref.path.empty() && !opaque.empty()) {
    out.opaque = opaque;
    DropAuthorityAndPath(out);
    return out;
  }
  out.host = host;
  out.has_user = has_user;
  out.username = username;
  out.has_password = has_password;
  out.password = password;
  (void)SetPath(out, ResolvePath(EscapedPath(), ref.EscapedPath()));
  return out;
}

Result<Url> Url::Parse(std::string_view ref) const {
  Result<Url> parsed = url::Parse(ref);
  if (!parsed.ok()) return parsed.error();
  return ResolveReference(parsed.value());
}

Result<Url> Parse(std::string_view text) {
  const size_t hash = text.find('#');
  Url u;
  Error e = ParseReference(text.substr(0, hash), u);
  if (e.ok() && hash != std::string_view::npos) e = SetFragment(u, text.substr(hash + 1));
  // The text is shown with any password hidden.
  if (!e.ok()) return Errorf("parse %q: %s", Redact(text), e);
  return u;
}

std::string Redact(std::string_view url_text) {
  std::string out(url_text);
  size_t begin = 0, end = 0;
  if (FindPassword(url_text, begin, end)) out.replace(begin, end - begin, "xxxxx");
  return out;
}

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }

}  // namespace ferrow::url
