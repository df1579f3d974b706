#include "source/error_event.h"

#include <string>

#include "build_config.h"

namespace ferrow::source {

// The UID is the same on every run, so that a feed that fails alike keeps its
// one error event. The ics value is shown without its password: the event is
// stored where every reader of the calendar sees it.
std::shared_ptr<ical::Component> MakeSourceErrorEvent(std::chrono::system_clock::time_point now,
                                                      std::string_view shown_ics,
                                                      const std::vector<Error>& errors) {
  const std::string shown(shown_ics);
  std::shared_ptr<ical::Component> event = ical::Component::Make("VEVENT");
  ical::SetText(*event, "UID", std::string(kErrorEventUidPrefix) + "-" + shown);
  ical::SetText(*event, "SUMMARY", "Ferrow: Source calendar errors");
  ical::SetText(*event, "DESCRIPTION", "Read errors:\n" + Error::Combine(errors).text());
  // URL and SEQUENCE in their own value types, URI and INTEGER: servers
  // refuse them marked VALUE=TEXT (Cyrus answers 403), and a URI is not
  // escaped as text.
  event->AddProp(ical::Property("URL", ical::CleanText(shown)));
  event->AddProp(ical::Property("SEQUENCE", "0"));
  ical::SetDateTime(*event, "CREATED", now);
  ical::SetDateTime(*event, "LAST-MODIFIED", now);
  ical::SetDateTime(*event, "DTSTAMP", now);
  ical::SetDateTime(*event, "DTSTART", now);
  ical::SetDateTime(*event, "DTEND", now + std::chrono::seconds(300));
  return event;
}

}  // namespace ferrow::source
