// The calendar lock: one run per destination calendar at a time on one
// machine, so that an overlapping timer or cron slot waits for the run
// before it instead of racing it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/log/logger.h"
#include "platform/system/file_lock.h"
#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::destination {

// Returns the lock file's path, FOLDER/ferrow-HASH.lock, where FOLDER is
// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp (a variable counts when it holds
// an absolute path), and HASH is 16 hexadecimal digits hashing the calendar's
// URL (its password, if any, as "xxxxx") and the user ID: runs of one user
// against one calendar meet at one file, whatever folder or spelling of the
// options brought them there.
std::string CalendarLockPath(System& system, std::string_view calendar_url);

// Takes the lock (a FileLock on CalendarLockPath) into *lock. The run takes it
// once the calendar is found and before its events are read, and holds it to
// the end; a run that ends normally removes the file as it lets go, one that
// ends on a fatal line leaves it for the next run. When another run holds it,
// the progress line
//   …waiting for another run on this calendar: %q      (the lock file)
// is printed, and the call waits up to wait. Errors, as the run's fatal
// line: the lock file's own ("open PATH: CAUSE", ...), and "calendar %q is in
// use by another run: gave up after %s waiting for %q" (the URL, the wait,
// the lock file).
Error LockCalendar(System& system, std::string_view calendar_url, std::chrono::milliseconds wait,
                   log::Logger& progress, FileLock& lock);

}  // namespace ferrow::destination
