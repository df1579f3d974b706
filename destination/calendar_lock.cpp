#include "destination/calendar_lock.h"

#include <cstdint>
#include <optional>

#include "platform/text/format.h"
#include "platform/url/url.h"

namespace ferrow::destination {
namespace {

// FNV-1a, 64 bits: a short stable name, not a secret.
uint64_t Hash(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string Hex(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kDigits[value & 0xf];
  return out;
}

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
  return folder + "ferrow-" + Hex(Hash(key)) + ".lock";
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
