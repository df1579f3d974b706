// Test helpers that keep what code under test writes in memory:
//
//   MemoryFile out;              // a stdio stream; out.text() reads it back
//   CapturedLog standard;        // a Logger into memory with a fixed clock
//   CapturedLog progress("ferrow: ");
//   progress.Lines();            // entries without their date and time
//   progress.Messages();         // entries without date, time and prefix
//
// A CapturedLog's Fatal does not end the test: it records the status asked
// for (exit_status(), -1 when Fatal was not called) and leaves the code under
// test by throwing FatalExit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "platform/system/fake_system.h"
#include "tests/support/log_text.h"

namespace ferrow::testing {

// What a test's exit function throws, as Logger::Fatal never returns.
struct FatalExit {
  int status;
};

class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&buffer_, &size_)) {}
  ~MemoryFile() {
    std::fclose(file_);
    std::free(buffer_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::FILE* file() { return file_; }
  // Everything written so far.
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

class CapturedLog {
 public:
  // The logger's clock is a FakeSystem of its own unless system is given.
  explicit CapturedLog(std::string prefix = "", System* system = nullptr)
      : prefix_(prefix), logger_(out_.file(), system ? *system : own_system_, std::move(prefix)) {
    logger_.SetExitFunction([this](int status) {
      exit_status_ = status;
      throw FatalExit{status};
    });
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  log::Logger& logger() { return logger_; }
  operator log::Logger&() { return logger_; }  // NOLINT: handed to the code under test

  // The whole text written, dates included.
  std::string Text() { return out_.text(); }

  // The entries, each without its "YYYY/MM/DD HH:MM:SS "; a message with
  // line feeds is one entry.
  std::vector<std::string> Lines() { return LogMessages(Text()); }
  // The entries as Lines() gives them, without the logger's prefix.
  std::vector<std::string> Messages() { return LogMessages(Text(), prefix_); }

  // The status the Fatal call asked for; -1 when it was not called.
  int exit_status() const { return exit_status_; }

 private:
  std::string prefix_;
  FakeSystem own_system_;
  MemoryFile out_;
  log::Logger logger_;
  int exit_status_ = -1;
};

}  // namespace ferrow::testing
