#include "platform/options/value.h"

namespace ferrow::options {

bool ParseBool(std::string_view text, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) {
      *out = true;
      return true;
    }
  }
  for (std::string_view f : kFalse) {
    if (text == f) {
      *out = false;
      return true;
    }
  }
  return false;
}

Error StringValue::Set(std::string_view text) {
  target_->assign(text);
  return Error();
}

Error BoolValue::Set(std::string_view text) {
  bool v = false;
  if (!ParseBool(text, &v)) return Error::Of("parse error");
  *target_ = v;
  return Error();
}

}  // namespace ferrow::options
