#include "platform/text/secrets.h"

#include "platform/text/ascii.h"
#include "platform/text/base64.h"

namespace ferrow {
namespace {

constexpr std::string_view kHidden = "xxxxx";

void Replace(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHidden.size())) {
    text.replace(at, secret.size(), kHidden);
  }
}

// The length of the control byte (or UTF-8 encoded C1 control) at text[at];
// 0 for anything else.
size_t ControlAt(std::string_view text, size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x20 || b == 0x7f) return 1;
  if (b == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t n = ControlAt(text, at);
    if (n == 0) {
      out += text[at++];
      continue;
    }
    while (n > 0) {
      at += n;
      n = at < text.size() ? ControlAt(text, at) : 0;
    }
    out += ' ';
  }
  return out;
}

// The token68 after each "Basic " or "Bearer " as kHidden.
void HideSchemeCredentials(std::string& text) {
  for (std::string_view scheme : {std::string_view("basic "), std::string_view("bearer ")}) {
    for (size_t at = 0; at + scheme.size() <= text.size(); ++at) {
      if (!EqualFold(std::string_view(text).substr(at, scheme.size()), scheme)) continue;
      const size_t begin = at + scheme.size();
      size_t end = begin;
      while (end < text.size() && IsToken68Char(text[end])) ++end;
      while (end > begin && end < text.size() && text[end] == '=') ++end;
      if (end > begin) text.replace(begin, end - begin, kHidden);
      at = begin;
    }
  }
}

}  // namespace

std::string WithoutSecrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) Replace(text, secret);
  return text;
}

std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) Replace(text, secret);
  return text;
}

std::string CleanedText(std::string text, const std::vector<std::string>& secrets) {
  text = WithoutControls(WithoutSecrets(std::move(text), secrets));
  HideSchemeCredentials(text);
  return text;
}

}  // namespace ferrow
