// Event equality: whether an existing event in the calendar still stands for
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

// The event as a user sees it, one entry per value, sorted, so that two
// events are equal exactly when their forms are:
//   - left out: DTSTAMP, PRODID, VERSION, CREATED, LAST-MODIFIED, SEQUENCE
//     and TZID (see equal.cpp for why), and values equal to their RFC 5545
//     default (CLASS:PUBLIC, TRANSP:OPAQUE, PRIORITY:0);
//   - TEXT unescaped, cleaned like a written value, surrounding white space
//     trimmed; an empty value counts as no property; CATEGORIES and
//     RESOURCES as the set of their elements over all their properties;
//   - DATE, DATE-TIME, PERIOD and DURATION values element by element as
//     days, instants and lengths: a floating time is its wall time in UTC, a
//     zone the system lacks leaves the wall time and the TZID;
//   - RRULE as its set of parts, names and values in upper case, lists
//     sorted, INTERVAL=1 and WKST=MO left out, UNTIL as an instant;
//   - calendar addresses without regard to case; the value of a
//     non-standard property ("X-") that is not TEXT up to its first
//     unescaped comma; other values trimmed;
//   - parameters by upper-case name and trimmed upper-case value in any
//     order, VALUE left out (the value's form tells it), TZID folded into
//     the instant, RELATED=START, PARTSTAT=NEEDS-ACTION, RSVP=FALSE, a CN
//     that only repeats its calendar address and a parameter with an empty
//     value left out;
//   - a FLOAT (GEO) as numbers to six decimal places, backslashes left out;
//   - nested components (alarms) by their own form, in any order.
// The order of properties, folding and escaping never count.
std::string SeenForm(const ical::Component& event);

// Whether the two events have the same SeenForm. It never fails; the result
// type stays for triage, which records a comparison error as it is.
Result<bool> EqualEvents(const ical::Component& a, const ical::Component& b);

// A fixed-size digest of a SeenForm (128-bit FNV-1a): what the run keeps of
// each stored event instead of the event. Equal forms have equal digests;
// different forms share one only by chance, one in 2^128 a pair.
using FormDigest = std::array<uint64_t, 2>;

// The digest of the event's SeenForm.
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
