// libFuzzer target for the answers of a name server: any message must give
// its SRV and TXT records or fail with an error; SRV records that parse are
// put in their order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dns/resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrow;
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  Result<std::vector<dns::Srv>> srv = dns::ParseSrvAnswer(message);
  if (srv.ok()) {
    uint32_t n = 0;
    dns::OrderSrv(srv.value(), [&n](uint32_t max) { return max == UINT32_MAX ? n++ : n++ % (max + 1); });
  }
  (void)dns::ParseTxtAnswer(message);
  return 0;
}
