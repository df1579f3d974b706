#include "sync/stored.h"

#include <optional>
#include <string_view>

#include "build_config.h"
#include "sync/repair.h"
#include "sync/zones.h"

namespace ferrow::sync {
namespace {

// The raw text of an event's first UID property, or nothing without one.
std::optional<std::string_view> RawUid(const ical::Component& event) {
  const ical::Property* uid = event.Prop("UID");
  if (!uid) return std::nullopt;
  return uid->value();
}

}  // namespace

ShownEvent Show(const ical::Component* event) {
  return ShownEvent{ical::FirstValue(event, "UID"), ical::FirstValue(event, "SUMMARY"), ical::StartText(event)};
}

std::optional<std::string> TimeKey(const ical::Component& event, std::string_view name) {
  const ical::Property* prop = event.Prop(name);
  if (!prop) return std::nullopt;
  Result<ical::DateTime> at = ical::GetDateTime(event, name, cctz::utc_time_zone());
  if (!at.ok()) return "=" + std::string(prop->value());
  return "@" + std::to_string(at.value().instant.time_since_epoch().count());
}

std::string InstanceKey(const ical::Component& event) { return TimeKey(event, "RECURRENCE-ID").value_or(""); }

FeedTwins::FeedTwins(const std::vector<std::shared_ptr<ical::Component>>& events, const SeenForms& forms)
    : forms_(&forms) {
  events_.reserve(events.size());
  for (const std::shared_ptr<ical::Component>& event : events) {
    Result<std::string> uid = ical::GetText(*event, "UID");
    if (uid.ok()) events_.emplace(uid.value() + "\n" + InstanceKey(*event), event.get());
  }
}

FormDigest FeedTwins::Digest(std::string_view uid, const std::string& key, const ical::Component& stored) const {
  if (!forms_) return SeenDigest(stored);
  std::string at(uid);
  at += '\n';
  at += key;
  auto twin = events_.find(at);
  return forms_->DigestLike(stored, twin == events_.end() ? nullptr : twin->second);
}

StoredObject StoreObject(const caldav::CalendarObject& object, bool keep_shown, const FeedTwins* twins) {
  StoredObject out;
  out.path = object.path;
  out.etag = object.etag;
  if (!object.data) {
    out.error = object.data_error;
    if (keep_shown) out.shown = std::make_shared<const ShownEvent>(Show(nullptr));
    return out;
  }
  out.readable = true;
  const ical::Component* first = nullptr;
  bool one_uid = true;
  for (const auto& child : object.data->children()) {
    if (child->name() != "VEVENT") continue;
    ++out.events;
    if (!first) {
      first = child.get();
    } else if (one_uid) {
      one_uid = RawUid(*first) == RawUid(*child);
    }
  }
  out.one_uid = first != nullptr && one_uid;
  if (keep_shown) out.shown = std::make_shared<const ShownEvent>(Show(first));
  if (!first) return out;
  Result<std::string> uid = ical::GetText(*first, "UID");
  if (!uid.ok()) {
    out.error = uid.error();
    return out;
  }
  out.uid = std::move(uid.value());
  if (!out.one_uid) return out;
  out.undefined_zone = UsesUndefinedZone(*object.data);
  if (IsErrorEvent(out)) out.error_text = ErrorTextDigest(*first);
  out.instances.reserve(out.events);
  for (const auto& child : object.data->children()) {
    if (child->name() != "VEVENT") continue;
    std::string key = InstanceKey(*child);
    const FormDigest form = twins ? twins->Digest(out.uid, key, *child) : SeenDigest(*child);
    out.instances.push_back(StoredInstance{std::move(key), form});
  }
  return out;
}

std::vector<StoredObject> StoreObjects(const std::vector<caldav::CalendarObject>& objects, bool keep_shown) {
  std::vector<StoredObject> out;
  out.reserve(objects.size());
  for (const caldav::CalendarObject& object : objects) out.push_back(StoreObject(object, keep_shown));
  return out;
}

bool IsErrorEvent(const StoredObject& object) {
  return object.readable && object.events > 0 && object.error.ok() && object.uid.starts_with(kErrorEventUidPrefix);
}

}  // namespace ferrow::sync
