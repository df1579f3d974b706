#include "sync/equal.h"

#include <string_view>
#include <vector>

namespace ferrow::sync {
namespace {

// Whether every property of that name has the same raw value on both sides,
// position by position, and both have as many.
bool SameRawValues(const ical::Component& a, const ical::Component& b, std::string_view name) {
  std::vector<const ical::Property*> pa = a.Props(name);
  std::vector<const ical::Property*> pb = b.Props(name);
  if (pa.size() != pb.size()) return false;
  for (size_t i = 0; i < pa.size(); ++i) {
    if (pa[i]->value() != pb[i]->value()) return false;
  }
  return true;
}

}  // namespace

Result<bool> equalEvents(const ical::Component& a, const ical::Component& b) {
  Result<ical::DateTime> modified_a = ical::GetDateTime(a, "LAST-MODIFIED", cctz::utc_time_zone());
  if (!modified_a.ok()) return modified_a.error;
  Result<ical::DateTime> modified_b = ical::GetDateTime(b, "LAST-MODIFIED", cctz::utc_time_zone());
  if (!modified_b.ok()) return modified_b.error;
  if (modified_a.value.instant != modified_b.value.instant) return false;
  return SameRawValues(a, b, "SUMMARY") && SameRawValues(a, b, "DESCRIPTION");
}

}  // namespace ferrow::sync
