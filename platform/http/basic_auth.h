// WithBasicAuth: a Transport that sets "Authorization: Basic " and the Base64
// form of login ":" password (RFC 7617) on every request it passes on,
// replacing any such header, also when both are empty ("Og=="). The inner
// Transport keeps the header from other origins a redirect leads to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace ferrow::http {

// Wraps inner (which must outlive the result).
std::unique_ptr<Transport> WithBasicAuth(Transport& inner, std::string login, std::string password);

// Standard Base64 (RFC 4648 section 4) with padding.
std::string Base64(std::string_view bytes);

}  // namespace ferrow::http
