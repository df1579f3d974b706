#include "platform/http/basic_auth.h"

namespace ferrow::http {

// Placeholder bodies.
std::unique_ptr<Transport> WithBasicAuth(Transport&, std::string, std::string) { return nullptr; }
std::string Base64(std::string_view) { return {}; }

}  // namespace ferrow::http
