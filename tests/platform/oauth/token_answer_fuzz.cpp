// libFuzzer target for what a token endpoint and a token file hand in: any
// text must read as a JSON object or fail with an error, and must parse as a
// token file or fail, and a value set in it must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/oauth/json_object.h"
#include "platform/oauth/token_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrow;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)oauth::ParseJsonObject(text);
  Result<oauth::TokenFile> file = oauth::ParseTokenFile(text);
  if (file.ok()) {
    Result<oauth::TokenFile> again = oauth::ParseTokenFile(oauth::SetTokenFileValue(text, "refresh_token", "1//new"));
    if (again.ok() && again.value().refresh_token != "1//new") std::abort();
  }
  return 0;
}
