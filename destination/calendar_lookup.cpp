#include "destination/calendar_lookup.h"

#include "platform/url/url.h"

namespace ferrow::destination {
namespace {

// Moves the client to the origin of href when it is an absolute URL (the
// client gives one only for another origin), after asking moving.
Error Follow(caldav::Client& client, const std::string& href, const OriginChange& moving) {
  Result<url::Url> u = url::Parse(href);
  if (!u.ok() || !u.value().IsAbs()) return Error();
  if (moving) {
    if (Error e = moving(href); !e.ok()) return e;
  }
  client.MoveTo(u.value());
  return Error();
}

}  // namespace

Result<Destination> FindCalendar(http::Transport& transport, std::string_view server_url,
                                 std::string_view calendar_name, log::Logger& progress,
                                 const CalendarFound& found_hook, const OriginChange& moving,
                                 const std::vector<caldav::PropertyName>& also) {
  progress.Printf("Connecting to destination CalDAV server: %q", url::Redact(server_url));
  Result<caldav::Client> client = caldav::Client::Create(transport, std::string(server_url));
  if (!client.ok()) return client.error();
  caldav::Client& c = client.value();

  progress.Print("…finding user");
  Result<std::string> principal = c.FindCurrentUserPrincipal();
  if (!principal.ok()) return principal.error();
  if (Error e = Follow(c, principal.value(), moving); !e.ok()) return e;

  progress.Printf("…finding home: %q", url::Redact(principal.value()));
  Result<std::string> home = c.FindCalendarHomeSet(principal.value());
  if (!home.ok()) return home.error();
  if (Error e = Follow(c, home.value(), moving); !e.ok()) return e;

  progress.Printf("…finding calendars: %q", url::Redact(home.value()));
  Result<std::vector<caldav::CalendarEntry>> calendars = c.FindCalendars(home.value(), also);
  if (!calendars.ok()) return calendars.error();

  progress.Printf("…finding named calendar: %q", calendar_name);
  const caldav::CalendarEntry* found = nullptr;
  std::vector<std::string> names;
  for (const caldav::CalendarEntry& entry : calendars.value()) {
    names.push_back(entry.display_name);
    if (found == nullptr && entry.display_name == calendar_name) found = &entry;
  }
  if (found == nullptr) return Errorf("unable to find calendar %q: %q", calendar_name, names);
  progress.Printf("…found calendar: %q", calendar_name);
  caldav::CalendarEntry calendar = *found;
  if (Error e = Follow(c, calendar.path, moving); !e.ok()) return e;
  std::string shown = calendar.path;  // the whole URL when the calendar is elsewhere
  if (Result<url::Url> u = url::Parse(calendar.path); u.ok() && u.value().IsAbs()) calendar.path = u.value().path;
  if (found_hook) {
    if (Error e = found_hook(c.ResolveUrl(calendar.path)); !e.ok()) return e;
  }
  return Destination{std::move(c), std::move(calendar), std::move(shown), {}, 0};
}

Error ListCalendar(Destination& dest, log::Logger& progress, const caldav::ObjectSink& keep) {
  progress.Printf("…getting existing events: %q", url::Redact(dest.shown));
  size_t listed = 0;
  Error error = dest.client.QueryCalendar(dest.calendar.path, [&](caldav::CalendarObject object) {
    ++listed;
    if (keep) return keep(std::move(object));
    dest.objects.push_back(std::move(object));
    return Error();
  });
  if (!error.ok()) return Errorf("querycalendar: %s", error);
  progress.Printf("…existing events: %d", listed);
  dest.listed = listed;
  return Error();
}

Result<Destination> LookupCalendar(http::Transport& transport, std::string_view server_url,
                                   std::string_view calendar_name, log::Logger& progress,
                                   const CalendarFound& found_hook, const caldav::ObjectSink& keep,
                                   const OriginChange& moving) {
  Result<Destination> dest = FindCalendar(transport, server_url, calendar_name, progress, found_hook, moving);
  if (!dest.ok()) return dest;
  if (Error e = ListCalendar(dest.value(), progress, keep); !e.ok()) return e;
  return dest;
}

}  // namespace ferrow::destination
