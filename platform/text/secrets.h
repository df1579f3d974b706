// Keeping secrets out of texts that outside input fills (a server's answer,
// an error) before they are shown or stored.
//   WithoutSecrets  every occurrence of each non-empty secret (a password, a
//                   token) replaced by "xxxxx"
//   CleanedText     that, and a text made safe to print on one line
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

std::string WithoutSecrets(std::string text, std::initializer_list<std::string_view> secrets);
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets);

// text without secrets (as WithoutSecrets), then with the credentials after
// "Basic " or "Bearer " (any letter case; a token68, see base64.h) as
// "xxxxx", whoever they belong to, and every run of control bytes (C0, DEL
// and the C1 controls U+0080 to U+009F as UTF-8) as one space, so that
// no line break or terminal escape of the text's author reaches a log.
std::string CleanedText(std::string text, const std::vector<std::string>& secrets);

}  // namespace ferrow
