#include "source/source_calendar.h"

#include "platform/url/url.h"
#include "source/error_event.h"

namespace ferrow::source {
namespace {

// Decodes the stream once; the error is the reader's (or the read's).
Result<std::shared_ptr<ical::Component>> Decode(System& system, const SourceStream& stream) {
  if (stream.kind == SourceStream::Kind::kStdin) {
    Result<std::string> input = system.ReadStdin(kMaxFeedSize);
    if (!input.ok()) return input.error;
    return ical::Decode(std::make_shared<const std::string>(std::move(input.value)));
  }
  return ical::Decode(stream.bytes);
}

}  // namespace

SourceCalendar DecodeSource(System& system, Result<SourceStream> opened, log::Logger& progress, std::string_view ics,
                            std::string_view run_identifier) {
  SourceCalendar out;
  if (!opened.ok()) {
    out.errors.push_back(opened.error);
  } else if (opened.value.kind == SourceStream::Kind::kNone) {
    progress.Print("…source calendar is empty; 0 bytes.");
  } else {
    Result<std::shared_ptr<ical::Component>> decoded = Decode(system, opened.value);
    if (!decoded.ok()) {
      out.errors.push_back(decoded.error);
    } else {
      out.calendar = std::move(decoded.value);
      for (const std::shared_ptr<ical::Component>& child : out.calendar->children()) {
        if (child->name() == "VEVENT") out.events.push_back(child);
      }
    }
  }

  if (!out.errors.empty()) {
    progress.Print("…encountered calendar errors, appending error event");
    out.events.push_back(MakeSourceErrorEvent(system.Now(), ics, run_identifier, out.errors));
  }
  progress.Printf("…read events: %d", out.events.size());
  return out;
}

SourceCalendar ReadSourceCalendar(System& system, http::Transport& transport, log::Logger& progress,
                                  std::string_view ics, std::string_view run_identifier) {
  progress.Printf("Reading source calendar (ics): %q", url::Redact(ics));
  return DecodeSource(system, calendarSource(system, transport, ics), progress, ics, run_identifier);
}

}  // namespace ferrow::source
