#include "destination/calendar_lookup.h"

#include "platform/url/url.h"

namespace ferrow::destination {

Result<Destination> LookUpCalendar(http::Transport& transport, std::string_view server_url,
                                   std::string_view calendar_name, log::Logger& progress,
                                   const CalendarFound& found_hook) {
  progress.Printf("Connecting to destination CalDAV server: %q", url::Redact(server_url));
  Result<caldav::Client> client = caldav::Client::Create(transport, std::string(server_url));
  if (!client.ok()) return client.error;
  Destination d;
  d.client = client.value;

  progress.Print("…finding user");
  Result<std::string> principal = d.client.FindCurrentUserPrincipal();
  if (!principal.ok()) return principal.error;

  progress.Printf("…finding home: %q", principal.value);
  Result<std::string> home = d.client.FindCalendarHomeSet(principal.value);
  if (!home.ok()) return home.error;

  progress.Printf("…finding calendars: %q", home.value);
  Result<std::vector<caldav::CalendarEntry>> calendars = d.client.FindCalendars(home.value);
  if (!calendars.ok()) return calendars.error;

  progress.Printf("…finding named calendar: %q", calendar_name);
  const caldav::CalendarEntry* found = nullptr;
  std::vector<std::string> names;
  for (const caldav::CalendarEntry& entry : calendars.value) {
    names.push_back(entry.display_name);
    if (found == nullptr && entry.display_name == calendar_name) found = &entry;
  }
  if (found == nullptr) return Errorf("unable to find calendar %q: %q", calendar_name, names);
  d.calendar = *found;
  progress.Printf("…found calendar: %q", calendar_name);
  if (found_hook) {
    if (Error e = found_hook(d.client.ResolveUrl(d.calendar.path))) return e;
  }

  progress.Printf("…getting existing events: %q", d.calendar.path);
  Result<std::vector<caldav::CalendarObject>> objects = d.client.QueryCalendar(d.calendar.path);
  if (!objects.ok()) return Errorf("querycalendar: %s", objects.error);
  d.objects = std::move(objects.value);
  progress.Printf("…existing events: %d", d.objects.size());
  return d;
}

}  // namespace ferrow::destination
