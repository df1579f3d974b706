// LogCapture: a Logger writing into memory, with a fixed clock, so a test can
// read back the lines a step printed (without their date and time).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "platform/system/fake_system.h"

namespace ferrow::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string prefix = "ferrow: ")
      : file_(open_memstream(&buffer_, &size_)), logger_(file_, system_, std::move(prefix)) {}
  ~LogCapture() {
    std::fclose(file_);
    std::free(buffer_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  log::Logger& logger() { return logger_; }
  // The messages, each without the "YYYY/MM/DD HH:MM:SS " before it.
  std::vector<std::string> Lines() {
    std::fflush(file_);
    std::vector<std::string> out;
    std::istringstream in(std::string(buffer_, size_));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }

 private:
  FakeSystem system_;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
  log::Logger logger_;
};

}  // namespace ferrow::testing
