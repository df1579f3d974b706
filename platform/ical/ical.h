// The iCalendar (RFC 5545) layer of ferrow: the model (Component, Property,
// Param), the reader (Decode), the writer (Encode) and the accessors that read
// and write properties as text and as date-times.
#pragma once

#include "platform/ical/component.h"
#include "platform/ical/date_time.h"
#include "platform/ical/decoder.h"
#include "platform/ical/encoder.h"
#include "platform/ical/text_value.h"
#include "platform/ical/value_type.h"
