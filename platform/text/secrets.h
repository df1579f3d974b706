// WithoutSecrets: a text with every occurrence of each non-empty secret (a
// password, a token) replaced by "xxxxx", for texts that outside input may
// fill (a server's answer, an error) before they are shown or stored.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

std::string WithoutSecrets(std::string text, std::initializer_list<std::string_view> secrets);
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace ferrow
