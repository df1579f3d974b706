// The component tree of a text the test knows to be readable; a failed
// expectation (with the reader's error) when it is not.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "platform/ical/decoder.h"

namespace ferrow::ical {

inline std::shared_ptr<Component> MustDecode(std::string_view text) {
  auto r = Decode(text);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.value();
}

}  // namespace ferrow::ical
