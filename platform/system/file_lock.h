// FileLock: an exclusive advisory lock (flock) on a file of this user, so
// that processes of one machine take turns. The kernel lets go of a lock when
// its process ends, after a crash too, so a lock is never left behind.
#pragma once

#include <chrono>
#include <string>

#include "platform/text/error.h"

namespace ferrow {

// A lock is held from a successful Lock until the FileLock is destroyed or
// the process ends. A holder that lets go removes the (empty) file; one that
// ends without letting go leaves it for the next process to take. Locks are
// per open file: two FileLocks on one path exclude each other in one process.
//   Result<FileLock> lock = FileLock::Open(path);
//   if (!lock.ok()) ...;
//   Result<bool> taken = lock.value.Lock(std::chrono::seconds(30));
//   if (taken.ok() && !taken.value) ... // another process held it for 30 s
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens the file at path, creating it (mode 0600) when it is missing. A
  // symbolic link, a file of another kind than a regular one, or a file of
  // another user is refused, so that no one else can replace the lock file.
  // Errors: "open PATH: CAUSE", "lock file PATH is not a regular file of
  // this user".
  static Result<FileLock> Open(const std::string& path);

  // Takes the lock, trying again for up to wait while another holder has it.
  // False when it was still held after wait. Errors: "lock PATH: CAUSE", and
  // Open's when the file had to be opened anew.
  Result<bool> Lock(std::chrono::milliseconds wait);

  const std::string& path() const { return path_; }

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Removes the file when the lock is held, then closes it.
  void Release();

  int fd_ = -1;
  bool locked_ = false;
  std::string path_;
};

}  // namespace ferrow
