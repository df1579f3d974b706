// Reading and writing a property as an RFC 5545 TEXT value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ical/component.h"
#include "platform/text/error.h"

namespace ferrow::ical {

// Reads the first property of a name: absent gives "" and no error;
// its VALUE parameter, when not empty, must be TEXT; the value is read as a
// comma-separated list and its first element returned with the escapes
// \\ \; \, \n \N resolved. Any other escape, anywhere in the value, is an error.
Result<std::string> GetText(const Component& component, std::string_view name);

// Replaces every property of a name by one whose value is the text
// escaped as TEXT (a backslash before \ ; and ,; a line feed as \n), any bytes
// of invalid UTF-8 each replaced by U+FFFD. When the property's default value
// type is not TEXT (URL, SEQUENCE, DTSTART, ...) it carries VALUE=TEXT.
void SetText(Component& component, std::string_view name, std::string_view text);

// Every element of a TEXT list value (CATEGORIES, RESOURCES), split at the
// commas that no backslash escapes, with the escapes resolved; an invalid
// escape is kept as written.
std::vector<std::string> TextElements(std::string_view value);
// The TEXT escaping of SetText, without the UTF-8 repair.
std::string EscapeText(std::string_view text);

// Text fit to be written in any value: valid UTF-8 without control
// characters (U+0000 to U+001F but TAB, and U+007F); each byte of invalid
// UTF-8 and each such character becomes U+FFFD.
std::string CleanText(std::string_view text);
// Whether CleanText would change the text.
bool NeedsCleaning(std::string_view text);

}  // namespace ferrow::ical
