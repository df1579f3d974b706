#include "platform/http/http.h"

namespace ferrow::http {

// Placeholder bodies; the libcurl client follows.
Transport::~Transport() = default;
std::string_view GetHeader(const Headers&, std::string_view) { return {}; }
void SetHeader(Headers&, std::string_view, std::string) {}
void RemoveHeader(Headers&, std::string_view) {}
std::unique_ptr<Transport> NewCurlTransport() { return nullptr; }
std::string_view ReasonPhrase(int) { return {}; }
std::string MethodWord(std::string_view method) { return std::string(method); }
Error RequestError(std::string_view method, std::string_view url, std::string_view cause) {
  return Error::Of(MethodWord(method) + " \"" + std::string(url) + "\": " + std::string(cause));
}

}  // namespace ferrow::http
