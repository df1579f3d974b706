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
  std::fwrite(entry.data(), 1, entry.size(), out_);
  std::fflush(out_);
}

void Logger::Fatal(std::string_view message) {
  Print(message);
  exit_(1);
}

}  // namespace ferrow::log
