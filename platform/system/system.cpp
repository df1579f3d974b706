#include "platform/system/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/text/format.h"

namespace ferrow {
namespace {

// Reads fd to its end, or to one byte past max_size (which the caller takes
// as too large); on failure returns the errno.
int ReadAll(int fd, std::string& out, size_t max_size) {
  char buf[1 << 16];
  while (out.size() <= max_size) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_size + 1 - out.size()));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

Result<std::string> ReadFd(int fd, const std::string& path, size_t max_size) {
  std::string out;
  // A regular file says its size up front: refuse it unread, or read it
  // into one allocation.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max_size) return TooLargeError(path, max_size);
    out.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  if (int err = ReadAll(fd, out, max_size)) return Error::Of("read " + path + ": " + std::strerror(err));
  if (out.size() > max_size) return TooLargeError(path, max_size);
  return out;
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
