#include "platform/system/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace ferrow {

namespace {

// Whether the open file fd is still the one at path (not removed or replaced).
bool StillAt(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    locked_ = std::exchange(other.locked_, false);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  // The holder removes the file before it lets go, so that no file is left
  // behind; a waiter that then takes the lock of the removed file sees that
  // it is no longer at the path and opens the path anew.
  if (locked_) ::unlink(path_.c_str());
  ::close(fd_);  // closing the file lets go of its lock
  fd_ = -1;
  locked_ = false;
}

Result<FileLock> FileLock::Open(const std::string& path) {
  // O_NOFOLLOW: no symbolic link; O_NONBLOCK: a FIFO put in the way does not
  // hold the open.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return Error::Of("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Error::Of("lock file " + path + " is not a regular file of this user");
  }
  return FileLock(fd, path);
}

Result<bool> FileLock::Lock(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause(10);
  while (true) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      if (StillAt(fd_, path_)) {
        locked_ = true;
        return true;
      }
      // The lock of a file its holder removed as it let go: try the path anew.
      Result<FileLock> fresh = Open(path_);
      if (!fresh.ok()) return fresh.error();
      *this = std::move(fresh.value());
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Error::Of("lock " + path_ + ": " + std::strerror(errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Poll, more slowly as the wait grows, never past the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

}  // namespace ferrow
