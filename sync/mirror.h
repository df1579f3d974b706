// The mirror: which objects of the destination calendar a run may change.
// Several mirrors can share one calendar (several feeds, beside the events
// its owner keeps there by hand); a run changes only its own mirror's
// objects. Every event a mirror writes carries its mark, X-FERROW-MIRROR:
// written in one place, MarkEvents (by the writing, just before each PUT),
// and read in one place, ReadMark (by StoreObject, as the listing streams
// in). The mark is no part of an event's compared form (see SeenForm).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ical/ical.h"
#include "platform/text/error.h"

namespace ferrow::sync {

// The property that marks an event with the mirror that wrote it.
inline constexpr std::string_view kMarkProperty = "X-FERROW-MIRROR";
// The mark of the unnamed mirror: not a name (see CheckMirrorName).
inline constexpr std::string_view kUnnamedMark = "(unnamed)";
// The longest name, in bytes.
inline constexpr size_t kLongestMirrorName = 64;

// None for a name -name may take: empty (the unnamed mirror), or 1 to
// kLongestMirrorName ASCII letters, digits, "-", "_" and ".". Otherwise
// "must be at most 64 letters, digits, '-', '_' and '.'".
Error CheckMirrorName(std::string_view name);

// The mark a mirror writes, which messages show as its name: its name, or
// kUnnamedMark for the unnamed one (a fixed value, as servers may drop an
// empty one).
std::string_view MarkOf(std::string_view mirror);

// Writes the mirror's mark on each VEVENT of the calendar, replacing any
// mark it held (a feed exported from a mirrored calendar carries marks).
// Anything else a written event is to carry about its writing goes here too.
void MarkEvents(ical::Component& calendar, std::string_view mirror);

// The mark of an event: the raw value of its first X-FERROW-MIRROR, white
// space trimmed; "" without one. At most kLongestMirrorName + 1 bytes are
// kept: a longer mark is no mirror's and stays unequal to every mark.
std::string ReadMark(const ical::Component& event);

// Whether the last segment of an object's path is a name ferrow gives the
// objects it writes: it begins with the reversed publisher domain and
// ".ferrow-", as the run identifier does.
bool IsFerrowObjectName(std::string_view path);

// Whose an object is to a mirror:
//   kThis     its own: its mark is the mirror's; for the unnamed mirror also
//             an object without a mark under a ferrow object name, as
//             versions before the mark wrote them (never rewritten just to
//             add the mark);
//   kUnnamed  (to a named mirror) the unnamed mirror's: by its mark, or
//             without one under a ferrow object name. A named mirror takes
//             over those whose UID its feed has;
//   kOther    another mirror's mark: never touched, and its UID is never
//             written by this mirror (see TakenUid);
//   kNobody   no mark and no ferrow object name: a person's own event, or
//             another program's. One whose UID the feed has is taken over;
//             the others are left alone.
enum class Owner { kThis, kUnnamed, kOther, kNobody };

// mark: the object's ReadMark ("" when it has none or cannot be read).
Owner OwnerOf(std::string_view mark, std::string_view path, std::string_view mirror);

// What a named mirror's error-event UIDs carry after the error-event UID
// prefix: "(", the name and ")"; "" for the unnamed mirror, whose error
// events keep the UIDs earlier versions gave them.
std::string MirrorTag(std::string_view mirror);

// The UID under which a mirror writes a feed event whose UID another
// mirror's object has: the derived-UID prefix, "(", the mirror's name, ")-"
// and the UID, the same on every run.
std::string TakenUid(std::string_view mirror, std::string_view uid);

}  // namespace ferrow::sync
