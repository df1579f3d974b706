// Event equality: whether an existing event in the calendar still matches
// a feed event, so that triage can leave it alone. Two events are equal when
// a calendar user or client would see no difference between them, whatever
// the server did to the copy it stores.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ical/ical.h"
#include "platform/text/error.h"

namespace ferrow::sync {

// Returns the event as a user sees it, one entry per value, sorted, so that
// two events are equal exactly when their forms are. What no user sees
// (DTSTAMP, SEQUENCE, ...) is left out; values, parameters and nested alarms
// are compared by meaning, not by how they are written. equal.cpp lists the
// rules beside SeenForm.
std::string SeenForm(const ical::Component& event);

// Returns whether the two events have the same SeenForm. It never fails; the
// result type is kept for triage, which records a comparison error as it is.
Result<bool> EqualEvents(const ical::Component& a, const ical::Component& b);

// A fixed-size digest of a SeenForm (128-bit FNV-1a): what the run keeps of
// each stored event instead of the event. Equal forms have equal digests;
// different forms share one only by chance, one in 2^128 a pair.
using FormDigest = std::array<uint64_t, 2>;

// Returns the digest of the event's SeenForm.
FormDigest SeenDigest(const ical::Component& event);

// The digest of any text, by the same hash (the feed's bytes, say).
FormDigest TextDigest(std::string_view text);

// A digest as 32 lower-case hexadecimal digits, and read back from them
// (nothing for any other text).
std::string DigestText(const FormDigest& digest);
std::optional<FormDigest> ReadDigestText(std::string_view text);

// The digests of the SeenForms of a set of events, worked out ahead (the run
// does it for the feed while the calendar is read). Each event is held, so
// that no other event can take its address while the digests are in use.
class SeenForms {
 public:
  SeenForms() = default;
  explicit SeenForms(const std::vector<std::shared_ptr<ical::Component>>& events);

  // The digest of a's SeenForm, taken from those worked out ahead when a is
  // among them.
  FormDigest Digest(const ical::Component& a) const;

  // Whether the events have the same SeenForm (by digest), taking a's from
  // those worked out ahead when it is among them.
  Result<bool> Equal(const ical::Component& a, const ical::Component& b) const;

  // The digest of b's SeenForm; when b's properties are written alike those
  // of twin (one of the events worked out ahead; see SameProperties in
  // equal.cpp), twin's, without working out b's form: the forms are then
  // equal.
  FormDigest DigestLike(const ical::Component& b, const ical::Component* twin) const;

 private:
  std::vector<std::shared_ptr<ical::Component>> events_;
  std::unordered_map<const ical::Component*, FormDigest> digests_;
};

}  // namespace ferrow::sync
