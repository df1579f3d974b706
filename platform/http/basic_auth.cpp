/*
 * Wraps a Transport so that each request it passes on carries a Basic Authorization header, built
 * once from login and password with the Base64 encoder below; the inner Transport does the sending
 * and returns its result unchanged.
 */
#include "platform/http/basic_auth.h"

#include <utility>

namespace ferrow::http {
namespace {

class BasicAuthTransport final : public Transport {
 public:
  BasicAuthTransport(Transport& inner, std::string login, std::string password)
      : inner_(inner), value_("Basic " + Base64(login + ":" + password)) {}

  Result<Response> Do(const Request& request) override {
    // The request arrives const, so a copy gets the header and the caller's request keeps its own
    // headers.
    Request authorized = request;
    SetHeader(authorized.headers, "Authorization", value_);
    return inner_.Do(authorized);
  }

 private:
  Transport& inner_;
  const std::string value_;
};

}  // namespace

std::unique_ptr<Transport> WithBasicAuth(Transport& inner, std::string login, std::string password) {
  return std::make_unique<BasicAuthTransport>(inner, std::move(login), std::move(password));
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes reserve (6/3)*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Whole three-byte groups pack into 24 bits, read out as four 6-bit alphabet indexes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte yields two characters and "=="; two yield three and "=". For example, "abcd"
  // encodes "abc", then "d" with padding.
  if (const size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace ferrow::http
