#include "destination/calendar_lock.h"

#include <optional>

#include "platform/text/digest.h"
#include "platform/text/format.h"
#include "platform/url/url.h"

namespace ferrow::destination {
namespace {

std::string LockFolder(System& system) {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    std::optional<std::string> folder = system.GetEnv(name);
    if (folder && folder->starts_with('/')) return *folder;
  }
  return "/tmp";
}

}  // namespace

std::string CalendarLockPath(System& system, std::string_view calendar_url) {
  std::string key = url::Redact(calendar_url) + "\n" + std::to_string(system.UserId());
  std::string folder = LockFolder(system);
  if (!folder.ends_with('/')) folder += '/';
  return folder + "ferrow-" + HexDigest(key) + ".lock";
}

Error LockCalendar(System& system, std::string_view calendar_url, std::chrono::milliseconds wait,
                   log::Logger& progress, FileLock& lock) {
  Result<FileLock> file = FileLock::Open(CalendarLockPath(system, calendar_url));
  if (!file.ok()) return file.error();
  Result<bool> taken = file.value().Lock(std::chrono::milliseconds(0));
  if (taken.ok() && !taken.value()) {
    progress.Printf("…waiting for another run on this calendar: %q", file.value().path());
    taken = file.value().Lock(wait);
  }
  if (!taken.ok()) return taken.error();
  if (!taken.value()) {
    return Errorf("calendar %q is in use by another run: gave up after %s waiting for %q", url::Redact(calendar_url),
                  DurationText(wait), file.value().path());
  }
  lock = std::move(file.value());
  return Error();
}

}  // namespace ferrow::destination
