#include "platform/ical/encoder.h"

namespace ferrow::ical {

Result<std::string> Encode(const Component& calendar) {
  (void)calendar;
  return Error::Of("ical: encoder not ready");
}

}  // namespace ferrow::ical
