#include "source/source_calendar.h"

#include <algorithm>

#include "build_config.h"
#include "platform/text/format.h"
#include "source/error_event.h"

namespace ferrow::source {
namespace {

// Decodes what CalendarSource opened, once; the error is the opening's, the
// read's or the reader's. Zero bytes, from a file, a body or standard input,
// are a glitch of the publisher rather than a calendar: an error. The lines
// the reader left out are added to dropped.
Result<std::shared_ptr<ical::Component>> Decode(System& system, const Result<SourceStream>& opened,
                                                std::vector<std::string>* dropped) {
  if (!opened.ok()) return opened.error();
  std::shared_ptr<const std::string> bytes = opened.value().bytes;
  if (opened.value().kind == SourceStream::Kind::kStdin) {
    Result<std::string> input = system.ReadStdin(kMaxFeedSize);
    if (!input.ok()) return input.error();
    bytes = std::make_shared<const std::string>(std::move(input.value()));
  }
  if (bytes == nullptr || bytes->empty()) return Error::Of("source calendar is empty");
  return ical::Decode(bytes, dropped);
}

// Adds the source error and the source-error event that reports it.
void AddSourceError(SourceCalendar& feed, Error error, System& system, log::Logger& progress, const IcsValue& ics) {
  feed.errors.push_back(std::move(error));
  progress.Print("…encountered calendar errors, appending error event");
  feed.events.push_back(MakeSourceErrorEvent(system.Now(), ics.shown, feed.errors));
}

}  // namespace

SourceCalendar DecodeSource(System& system, Result<SourceStream> opened, log::Logger& progress,
                            log::Logger& standard, const IcsValue& ics) {
  SourceCalendar out;
  std::vector<std::string> dropped;
  Result<std::shared_ptr<ical::Component>> decoded = Decode(system, opened, &dropped);
  for (const std::string& line : dropped) standard.Print(line);
  if (!decoded.ok()) {
    AddSourceError(out, decoded.error(), system, progress, ics);
  } else {
    out.calendar = std::move(decoded.value());
    for (const std::shared_ptr<ical::Component>& child : out.calendar->children()) {
      if (child->name() == "VEVENT") out.events.push_back(child);
    }
  }
  progress.Printf("…read events: %d", out.events.size());
  return out;
}

SourceCalendar ReadSourceCalendar(System& system, http::Transport& transport, log::Logger& progress,
                                  log::Logger& standard, const IcsValue& ics) {
  progress.Printf("Reading source calendar (ics): %q", ics.shown);
  return DecodeSource(system, CalendarSource(system, transport, ics), progress, standard, ics);
}

// A feed that suddenly holds no events while the calendar holds some is far
// more often a publisher's glitch than a cleared calendar.
bool KeepEventsFromAnEmptyFeed(SourceCalendar& feed, size_t kept_events, System& system, log::Logger& progress,
                               const IcsValue& ics) {
  if (!feed.errors.empty() || !feed.events.empty()) return false;
  if (kept_events == 0) return false;
  AddSourceError(feed, Errorf("source calendar has no events; %d existing events kept", kept_events), system, progress,
                 ics);
  return true;
}

}  // namespace ferrow::source
