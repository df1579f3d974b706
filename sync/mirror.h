// The mirror: which objects of the destination calendar a run may change.
// Several mirrors can share one calendar (several feeds, and the events its
// owner keeps there by hand); each run changes only its own mirror's objects.
//
// A mirror has a name (-name, empty for the unnamed mirror) and marks every
// event it writes with it: the property X-FERROW-MIRROR on each VEVENT, its
// value the name, or "(unnamed)" for the unnamed mirror (a value no name can
// take: servers may drop an empty one). The mark is written in one place,
// MarkEvents (called by the writing just before each PUT), and read in one
// place, ReadMark (called by StoreObject as the listing streams in). The
// mark is no part of an event's compared form (see SeenForm).
//
// Objects that earlier versions wrote carry no mark: they are known by the
// names ferrow gives its objects (see IsFerrowObjectName) and belong to the
// unnamed mirror. An object is, to a mirror:
//   its own        its mark is the mirror's; for the unnamed mirror also an
//                  object without a mark under a ferrow object name;
//   the unnamed's  (to a named mirror) an object the unnamed mirror owns: a
//                  named mirror takes over those whose UID its feed has;
//   another's      another mirror's mark: never touched, and its UID is
//                  never written by this mirror (see TakenUid);
//   nobody's       no mark and no ferrow object name: a person's own event,
//                  or another program's. One whose UID the feed has is taken
//                  over; the others are left alone.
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

// The mark a mirror writes: its name, or kUnnamedMark for the unnamed one.
std::string_view MarkOf(std::string_view mirror);

// The mirror's name as messages show it: the name, or "(unnamed)".
std::string_view ShownMirror(std::string_view mirror);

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

// Whose an object is to a mirror (see above).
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
