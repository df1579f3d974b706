#include "platform/log/logger.h"

#include <cstdlib>

#include <cctz/time_zone.h>

namespace ferrow::log {
namespace {

void ExitProcess(int status) { std::exit(status); }

}  // namespace

Logger::Logger(std::FILE* out, System& system, std::string prefix)
    : out_(out), system_(&system), prefix_(std::move(prefix)), exit_(ExitProcess) {}

Logger::Logger() : out_(nullptr), system_(nullptr), exit_(ExitProcess) {}

Logger Logger::Discard() { return Logger(); }

void Logger::Print(std::string_view message) {
  if (out_ == nullptr) return;
  std::string entry = cctz::format("%Y/%m/%d %H:%M:%S ", system_->Now(), system_->LocalZone());
  entry += prefix_;
  entry += message;
  if (message.empty() || message.back() != '\n') entry += '\n';
  if (hold_) {
    std::lock_guard<std::mutex> lock(hold_->mu);
    if (hold_->held) {
      hold_->entries.push_back(std::move(entry));
      return;
    }
  }
  Write(entry);
}

void Logger::Write(const std::string& entry) {
  std::fwrite(entry.data(), 1, entry.size(), out_);
  std::fflush(out_);
}

Logger Logger::Held() const {
  Logger held = *this;
  if (out_ != nullptr) held.hold_ = std::make_shared<Hold>();
  return held;
}

void Logger::Release() {
  if (!hold_) return;
  std::lock_guard<std::mutex> lock(hold_->mu);
  if (!hold_->held) return;
  // Written under the lock, so that an entry printed meanwhile follows them.
  for (const std::string& entry : hold_->entries) Write(entry);
  hold_->entries.clear();
  hold_->held = false;
}

void Logger::Fatal(std::string_view message) {
  Release();
  Print(message);
  exit_(1);
  std::abort();  // the exit function returned
}

}  // namespace ferrow::log
