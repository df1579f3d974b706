#include "sync/mirror.h"

#include "build_config.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace ferrow::sync {

Error CheckMirrorName(std::string_view name) {
  bool fits = name.size() <= kLongestMirrorName;
  for (char c : name) fits = fits && (IsAlnum(c) || c == '-' || c == '_' || c == '.');
  if (fits) return Error();
  return Errorf("must be at most %d letters, digits, '-', '_' and '.'", kLongestMirrorName);
}

std::string_view MarkOf(std::string_view mirror) { return mirror.empty() ? kUnnamedMark : mirror; }

void MarkEvents(ical::Component& calendar, std::string_view mirror) {
  for (const auto& child : calendar.children()) {
    if (child->name() != "VEVENT") continue;
    child->RemoveProps(kMarkProperty);
    child->AddProp(ical::Property(std::string(kMarkProperty), std::string(MarkOf(mirror))));
  }
}

std::string ReadMark(const ical::Component& event) {
  const ical::Property* mark = event.Prop(kMarkProperty);
  if (!mark) return "";
  std::string_view value = Trim(mark->value());
  return std::string(value.substr(0, kLongestMirrorName + 1));
}

bool IsFerrowObjectName(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.starts_with(kObjectNameStart);
}

Owner OwnerOf(std::string_view mark, std::string_view path, std::string_view mirror) {
  if (!mark.empty()) {
    if (mark == MarkOf(mirror)) return Owner::kThis;
    return mark == kUnnamedMark ? Owner::kUnnamed : Owner::kOther;
  }
  if (!IsFerrowObjectName(path)) return Owner::kNobody;
  return mirror.empty() ? Owner::kThis : Owner::kUnnamed;
}

std::string MirrorTag(std::string_view mirror) {
  return mirror.empty() ? std::string() : "(" + std::string(mirror) + ")";
}

std::string TakenUid(std::string_view mirror, std::string_view uid) {
  return std::string(kDerivedUidPrefix) + "(" + std::string(mirror) + ")-" + std::string(uid);
}

}  // namespace ferrow::sync
