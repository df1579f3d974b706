#include "platform/ical/decoder.h"

namespace ferrow::ical {

Result<std::shared_ptr<Component>> Decode(std::shared_ptr<const std::string> bytes) {
  (void)bytes;
  return Error::Of("EOF");
}

Result<std::shared_ptr<Component>> Decode(std::string_view bytes) {
  return Decode(std::make_shared<const std::string>(bytes));
}

}  // namespace ferrow::ical
