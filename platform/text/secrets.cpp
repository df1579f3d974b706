#include "platform/text/secrets.h"

namespace ferrow {
namespace {

void Replace(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5)) {
    text.replace(at, secret.size(), "xxxxx");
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

}  // namespace ferrow
