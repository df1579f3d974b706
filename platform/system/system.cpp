#include "platform/system/system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/text/append_within.h"
#include "platform/text/format.h"

namespace ferrow {
namespace {

// Reads fd to its end, or to max_size bytes and one byte more (which the
// caller takes as too large, the byte not kept); on failure returns the errno.
int ReadAll(int fd, std::string& out, size_t max_size, bool& more) {
  char buf[1 << 16];
  more = false;
  for (;;) {
    const size_t room = max_size - out.size();
    ssize_t n = ::read(fd, buf, room == 0 ? 1 : std::min(sizeof buf, room));
    if (n > 0) {
      if (room == 0) {
        more = true;
        return 0;
      }
      AppendWithin(out, std::string_view(buf, static_cast<size_t>(n)), max_size);
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

Result<std::string> ReadFd(int fd, const std::string& path, size_t max_size) {
  std::string out;
  // A regular file says its size up front: refuse it unread, or read it
  // into one allocation.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max_size) return TooLargeError(path, max_size);
    out.reserve(static_cast<size_t>(st.st_size));
  }
  bool more = false;
  if (int err = ReadAll(fd, out, max_size, more)) return Error::Of("read " + path + ": " + std::strerror(err));
  if (more) return TooLargeError(path, max_size);
  return out;
}

// Writes content to a new file beside path (mode applied before any byte is
// written), flushes it and renames it over path, then flushes the folder.
Error ReplaceWhole(const std::string& path, std::string_view content, unsigned mode) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Error::Of("create " + path + ": " + std::strerror(errno));
  auto fail = [&](const char* step, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Error::Of(std::string(step) + " " + path + ": " + std::strerror(err));
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("create", errno);
  for (size_t at = 0; at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    at += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("write", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error::Of("write " + path + ": " + std::strerror(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error::Of("rename " + path + ": " + std::strerror(err));
  }
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Error();
}

class RealSystemImpl final : public System {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  cctz::time_zone LocalZone() override { return cctz::local_time_zone(); }
  long ProcessId() override { return static_cast<long>(::getpid()); }
  long UserId() override { return static_cast<long>(::geteuid()); }
  std::optional<std::string> GetEnv(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  uint32_t Random(uint32_t max) override {
    std::lock_guard<std::mutex> lock(random_mu_);
    return std::uniform_int_distribution<uint32_t>(0, max)(random_);
  }
  Result<std::string> ReadStdin(size_t max_size) override { return ReadFd(STDIN_FILENO, "/dev/stdin", max_size); }
  Result<std::string> ReadFile(const std::string& path, size_t max_size) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::Of("open " + path + ": " + std::strerror(errno));
    Result<std::string> out = ReadFd(fd, path, max_size);
    ::close(fd);
    return out;
  }
  Result<unsigned> FileMode(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::Of("stat " + path + ": " + std::strerror(errno));
    return static_cast<unsigned>(st.st_mode & 07777);
  }
  Error ReplaceFile(const std::string& path, std::string_view content, unsigned mode) override {
    return ReplaceWhole(path, content, mode);
  }
  Result<bool> LockFile(const std::string& path, std::chrono::milliseconds wait, FileLock& lock) override {
    if (lock.path() != path) {
      Result<FileLock> opened = FileLock::Open(path);
      if (!opened.ok()) return opened.error();
      lock = std::move(opened.value());
    }
    return lock.Lock(wait);
  }
  std::string RandomBytes(size_t n) override {
    std::string out(n, '\0');
    for (size_t at = 0; at < n;) {
      const ssize_t got = ::getrandom(out.data() + at, n - at, 0);
      if (got > 0) {
        at += static_cast<size_t>(got);
      } else if (got < 0 && errno != EINTR) {
        std::abort();  // no random source: nothing secret can be made
      }
    }
    return out;
  }

 private:
  std::mutex random_mu_;
  std::mt19937 random_{std::random_device{}()};  // guarded by random_mu_
};

}  // namespace

Error TooLargeError(const std::string& path, size_t max_size) {
  return Error::Of("read " + path + ": larger than " + SizeText(max_size));
}

System& RealSystem() {
  static RealSystemImpl real;
  return real;
}

}  // namespace ferrow
