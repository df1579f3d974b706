// System: the one seam through which ferrow reaches the process's world other
// than the network: the clock, the local time zone, the process and user IDs,
// the environment, chance, standard input, whole-file reads and atomic
// whole-file writes, and random bytes. The run takes a System&;
// tests pass in a FakeSystem (fake_system.h) to fix every one of these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <cctz/time_zone.h>

#include "platform/text/error.h"

namespace ferrow {

class System {
 public:
  virtual ~System() = default;

  virtual std::chrono::system_clock::time_point Now() = 0;
  // The zone local times are shown and formatted in.
  virtual cctz::time_zone LocalZone() = 0;
  virtual long ProcessId() = 0;
  // The user the process runs as (the effective user ID).
  virtual long UserId() = 0;
  // An environment variable, or nullopt when it is not set.
  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  // A uniform random number from 0 to max, both included.
  virtual uint32_t Random(uint32_t max) = 0;
  // Reads standard input to its end (it is never closed), at most max_size
  // bytes. Errors read as ReadFile's, the path being /dev/stdin.
  virtual Result<std::string> ReadStdin(std::size_t max_size) = 0;
  // Reads a whole file of at most max_size bytes. Errors name the path:
  // "open PATH: CAUSE" or "read PATH: CAUSE" with the operating system's
  // cause, and "read PATH: larger than 1 MiB" (the limit) for a bigger one,
  // whose reading stops there.
  virtual Result<std::string> ReadFile(const std::string& path, std::size_t max_size) = 0;
  // The permission bits of a file (its mode & 07777), following symbolic
  // links. Error: "stat PATH: CAUSE".
  virtual Result<unsigned> FileMode(const std::string& path) = 0;
  // Replaces a file's content as one step: the content goes into a new file
  // of that mode beside it (same folder), which is flushed to disk and then
  // renamed over path, so that a reader sees the old file or the new one,
  // never a part. Errors name the path and the step: "create PATH: CAUSE",
  // "write PATH: CAUSE", "rename PATH: CAUSE".
  virtual Error ReplaceFile(const std::string& path, std::string_view content, unsigned mode) = 0;
  // n bytes from the operating system's cryptographic random source.
  virtual std::string RandomBytes(std::size_t n) = 0;
};

// The error of a read that found more than max_size bytes.
Error TooLargeError(const std::string& path, std::size_t max_size);

// The process's real world.
System& RealSystem();

}  // namespace ferrow
