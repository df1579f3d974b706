#include "sync/repair.h"

#include <cctz/civil_time.h>

#include <string>

#include "build_config.h"
#include "platform/text/format.h"
#include "platform/text/quote.h"

namespace ferrow::sync {
namespace {

// A SUMMARY value made valid TEXT with its valid escapes kept (see fixEvent).
std::string MendText(std::string_view raw) {
  std::string value = ToValidUtf8(raw);
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\':
        if (i + 1 < value.size()) {
          char next = value[i + 1];
          if (next == '\\' || next == ',' || next == ';' || next == 'n' || next == 'N') {
            out += c;
            out += next;
            ++i;
            break;
          }
        }
        out += "\\\\";
        break;
      case ',':
      case ';':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

void fixEvent(ical::Component& event) {
  std::vector<const ical::Property*> summaries = event.Props("SUMMARY");
  if (summaries.size() != 1) return;
  std::string value = MendText(summaries[0]->value());
  event.RemoveProps("SUMMARY");
  event.AddProp(ical::Property("SUMMARY", std::move(value)));
}

std::shared_ptr<ical::Component> errorEvent(const ical::Component& event, std::string_view object_path,
                                            std::chrono::system_clock::time_point now,
                                            log::Logger& standard) {
  std::shared_ptr<ical::Component> error_event = ical::Component::Make("VEVENT");
  ical::SetDateTime(*error_event, "DTSTAMP", now);
  ical::SetText(*error_event, "UID",
                std::string(kErrorEventUidPrefix) + "-" + std::string(object_path));
  for (std::string_view name : {std::string_view("SUMMARY"), std::string_view("DESCRIPTION")}) {
    Result<std::string> text = ical::GetText(event, name);
    if (!text.ok()) {
      standard.Printf("property %q: %s", name, text.error);
      continue;
    }
    ical::SetText(*error_event, name, "Calendar Error: " + text.value);
  }
  cctz::civil_day day;
  Result<ical::DateTime> start = ical::GetDateTime(event, "DTSTART", cctz::utc_time_zone());
  if (start.ok()) {
    day = cctz::civil_day(cctz::convert(start.value.instant, start.value.zone));
  } else {
    ical::SetText(*error_event, "COMMENT", "Calendar Error:\n" + start.error.text());
    day = cctz::civil_day(cctz::convert(std::chrono::time_point_cast<std::chrono::seconds>(now),
                                        cctz::utc_time_zone()));
  }
  ical::SetDate(*error_event, "DTSTART", day);
  ical::SetDate(*error_event, "DTEND", day + 1);
  return error_event;
}

}  // namespace ferrow::sync
