/*
 * Reduces each object of a calendar-query answer to a StoredObject. It counts the object's
 * VEVENTs, checks whether they share the first one's UID, and reads that UID. For an object triage
 * may compare, it also keeps an instance key, a form digest and the mark read back for every
 * event. FeedTwins indexes the feed's events by UID and instance key, so a stored event can take
 * its digest through SeenForms::DigestLike. MarkSent writes the form digest and StampsDigest
 * joined by "."; ReadMark splits them again and recomputes the stamps digest to see whether the
 * event was revised.
 */
#include "sync/stored.h"

#include <optional>
#include <string_view>

#include "build_config.h"
#include "platform/text/ascii.h"
#include "sync/mirror.h"
#include "sync/repair.h"
#include "sync/zones.h"

namespace ferrow::sync {
namespace {

// The raw text of an event's first UID property, or nothing without one.
std::optional<std::string_view> RawUid(const ical::Component& event) {
  // The raw, unescaped value is used so that UIDs are compared to the byte.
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
  // The "=" and "@" prefixes keep raw text from ever matching an instant key, while two spellings
  // of one instant give the same "@" key.
  if (!at.ok()) return "=" + std::string(prop->value());
  return "@" + std::to_string(at.value().instant.time_since_epoch().count());
}

std::string InstanceKey(const ical::Component& event) { return TimeKey(event, "RECURRENCE-ID").value_or(""); }

FormDigest StampsDigest(const ical::Component& event) {
  std::string stamps;
  // The fields are always in this order and "-" stands for a missing one; for example, only
  // DTSTAMP plus SEQUENCE " 2" gives "@N\n-\n2".
  for (std::string_view name : {"DTSTAMP", "LAST-MODIFIED"}) {
    stamps += TimeKey(event, name).value_or("-");
    stamps += '\n';
  }
  const ical::Property* sequence = event.Prop("SEQUENCE");
  stamps += sequence ? Trim(sequence->value()) : "-";
  return TextDigest(stamps);
}

void MarkSent(ical::Component& event) {
  // Removing the old mark first means both digests are taken of the event without any mark, and
  // exactly one mark remains.
  event.RemoveProps(kSentProperty);
  ical::SetText(event, kSentProperty, DigestText(SeenDigest(event)) + "." + DigestText(StampsDigest(event)));
}

namespace {

// The instance's mark read back: what was sent and whether the stamps are
// as sent; nothing to go by without a mark that reads.
void ReadMark(const ical::Component& event, StoredInstance& instance) {
  const ical::Property* mark = event.Prop(kSentProperty);
  if (!mark) return;
  const std::string_view value = Trim(mark->value());
  const size_t dot = value.find('.');
  // Without a dot, or with either half unreadable, the instance keeps sent empty and stamps_kept
  // false.
  if (dot == std::string_view::npos) return;
  std::optional<FormDigest> form = ReadDigestText(value.substr(0, dot));
  std::optional<FormDigest> stamps = ReadDigestText(value.substr(dot + 1));
  if (!form || !stamps) return;
  instance.sent = form;
  // The stamps digest is worked out again from the stored event, so a revised DTSTAMP,
  // LAST-MODIFIED or SEQUENCE makes this false.
  instance.stamps_kept = *stamps == StampsDigest(event);
}

}  // namespace

FeedTwins::FeedTwins(const std::vector<std::shared_ptr<ical::Component>>& events, const SeenForms& forms)
    : forms_(&forms) {
  events_.reserve(events.size());
  for (const std::shared_ptr<ical::Component>& event : events) {
    Result<std::string> uid = ical::GetText(*event, "UID");
    // Events whose UID does not read are not indexed; when two events share a key, emplace keeps
    // the first.
    if (uid.ok()) events_.emplace(uid.value() + "\n" + InstanceKey(*event), event.get());
  }
}

FormDigest FeedTwins::Digest(std::string_view uid, const std::string& key, const ical::Component& stored) const {
  // A default-constructed FeedTwins has no forms and falls back to the plain SeenDigest.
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
  // Without data, readable stays false and error carries the reader's error, which is none when
  // the data was missing.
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
      // Comparing the optionals makes two missing UIDs equal, and a missing one unequal to a
      // present one; once false, one_uid stays false.
      one_uid = RawUid(*first) == RawUid(*child);
    }
  }
  out.one_uid = first != nullptr && one_uid;
  if (keep_shown) out.shown = std::make_shared<const ShownEvent>(Show(first));
  if (!first) return out;
  out.mark = ReadMark(*first);  // the one place the mark is read
  Result<std::string> uid = ical::GetText(*first, "UID");
  if (!uid.ok()) {
    out.error = uid.error();
    return out;
  }
  out.uid = std::move(uid.value());
  // For several UIDs the UID is still kept, but no instances are built, so triage does not compare
  // the object.
  if (!out.one_uid) return out;
  out.undefined_zone = UsesUndefinedZone(*object.data);
  if (IsErrorEvent(out)) out.error_text = ErrorTextDigest(*first);
  out.instances.reserve(out.events);
  for (const auto& child : object.data->children()) {
    if (child->name() != "VEVENT") continue;
    std::string key = InstanceKey(*child);
    const FormDigest form = twins ? twins->Digest(out.uid, key, *child) : SeenDigest(*child);
    // Each instance starts unmarked and not kept; ReadMark then fills both fields from the event's
    // own mark.
    out.instances.push_back(StoredInstance{std::move(key), form, std::nullopt, false});
    ReadMark(*child, out.instances.back());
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
  // The prefix check is only trusted once the data was read, has events and its UID read without
  // error.
  return object.readable && object.events > 0 && object.error.ok() && object.uid.starts_with(kErrorEventUidPrefix);
}

}  // namespace ferrow::sync
