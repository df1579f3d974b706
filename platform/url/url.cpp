#include "platform/url/url.h"

namespace ferrow::url {

// Placeholder bodies; the parser follows.
std::string Url::String() const { return {}; }
std::string Url::Redacted() const { return {}; }
std::string Url::Hostname() const { return {}; }
std::string Url::Port() const { return {}; }
std::string Url::EscapedPath() const { return path; }
std::string Url::EscapedFragment() const { return fragment; }
std::string Url::RequestUri() const { return path; }
Url Url::ResolveReference(const Url& ref) const { return ref; }
Result<Url> Url::Parse(std::string_view ref) const { return url::Parse(ref); }
Result<Url> Parse(std::string_view text) { return Error::Of("parse \"" + std::string(text) + "\": not implemented"); }
std::string Redact(std::string_view url_text) { return std::string(url_text); }
Result<std::string> PathUnescape(std::string_view s) { return std::string(s); }
std::string PathEscape(std::string_view s) { return std::string(s); }
std::string QueryEscape(std::string_view s) { return std::string(s); }

}  // namespace ferrow::url
