#include "platform/system/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ferrow {
namespace {

// Reads fd to its end; on failure returns the errno.
int ReadAll(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

class RealSystemImpl final : public System {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  cctz::time_zone LocalZone() override { return cctz::local_time_zone(); }
  long ProcessId() override { return static_cast<long>(::getpid()); }
  std::optional<std::string> GetEnv(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  Result<std::string> ReadStdin() override {
    std::string out;
    if (int err = ReadAll(STDIN_FILENO, out)) return Error::Of(std::string("read /dev/stdin: ") + std::strerror(err));
    return out;
  }
  Result<std::string> ReadFile(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::Of("open " + path + ": " + std::strerror(errno));
    std::string out;
    int err = ReadAll(fd, out);
    ::close(fd);
    if (err) return Error::Of("read " + path + ": " + std::strerror(err));
    return out;
  }
};

}  // namespace

System& RealSystem() {
  static RealSystemImpl real;
  return real;
}

}  // namespace ferrow
