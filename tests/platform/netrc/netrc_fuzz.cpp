// libFuzzer target for the netrc reader: any text must parse or fail with an
// error, and a lookup in what parsed must be safe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/netrc/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrow;
  Result<netrc::Netrc> n = netrc::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (n.ok()) {
    (void)n.value().Find("dav.example.com");
    (void)n.value().Find("");
  }
  return 0;
}
