// FakeSystem: a System whose clock, zone, process ID, environment, standard
// input and files are plain fields, for tests. Reads keep to their size
// limit as the real ones do; ReplaceFile sets files and modes (or fails with
// replace_error when that is set); RandomBytes counts up from random_seed;
// LockFile takes no real lock (see held_locks).
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/system/system.h"

namespace ferrow {

class FakeSystem final : public System {
 public:
  std::chrono::system_clock::time_point now{};
  cctz::time_zone zone = cctz::utc_time_zone();
  long pid = 4242;
  long uid = 1000;
  uint32_t random = 0;  // what Random answers, up to its max
  std::map<std::string, std::string> env;
  Result<std::string> stdin_content = std::string();
  std::map<std::string, Result<std::string>> files;
  // Permission bits by path; a file of files without one here has 0600.
  std::map<std::string, unsigned> modes;
  Error replace_error;
  unsigned char random_seed = 0;
  // Lock files another process holds: LockFile answers false for them at
  // once. Every path LockFile was asked for, in order.
  std::set<std::string> held_locks;
  std::vector<std::string> locks_asked;

  std::chrono::system_clock::time_point Now() override { return now; }
  cctz::time_zone LocalZone() override { return zone; }
  long ProcessId() override { return pid; }
  long UserId() override { return uid; }
  std::optional<std::string> GetEnv(const std::string& name) override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  uint32_t Random(uint32_t max) override { return std::min(random, max); }
  Result<std::string> ReadStdin(size_t max_size) override { return Limit(stdin_content, "/dev/stdin", max_size); }
  Result<std::string> ReadFile(const std::string& path, size_t max_size) override {
    auto it = files.find(path);
    if (it == files.end()) return Error::Of("open " + path + ": No such file or directory");
    return Limit(it->second, path, max_size);
  }
  Result<unsigned> FileMode(const std::string& path) override {
    if (auto it = modes.find(path); it != modes.end()) return it->second;
    if (files.contains(path)) return 0600u;
    return Error::Of("stat " + path + ": No such file or directory");
  }
  Error ReplaceFile(const std::string& path, std::string_view content, unsigned mode) override {
    if (!replace_error.ok()) return replace_error;
    files.insert_or_assign(path, std::string(content));
    modes[path] = mode;
    return Error();
  }
  Result<bool> LockFile(const std::string& path, std::chrono::milliseconds, FileLock&) override {
    locks_asked.push_back(path);
    return !held_locks.contains(path);
  }
  std::string RandomBytes(size_t n) override {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(random_seed++);
    return out;
  }

 private:
  static Result<std::string> Limit(const Result<std::string>& content, const std::string& path, size_t max_size) {
    if (content.ok() && content.value().size() > max_size) return TooLargeError(path, max_size);
    return content;
  }
};

}  // namespace ferrow
