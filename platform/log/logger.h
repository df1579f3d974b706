// Logger: writes log entries to one stream. Each entry is the local date and
// time "YYYY/MM/DD HH:MM:SS ", then the prefix (if any), then the message, and
// a line feed when the message does not end with one. A message that holds
// line feeds is one entry: the date and time stand only before its first line.
// Each entry is written with one call and flushed.
//
// Fatal writes its entry and then ends the process with status 1 through the
// logger's exit function (std::exit unless replaced, so tests can run it
// in-process). The discarding form writes nothing.
//
// The clock and the local zone come from the System the logger is given.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/system/system.h"
#include "platform/text/format.h"

namespace ferrow::log {

class Logger {
 public:
  // Writes to out (not owned; never closed).
  Logger(std::FILE* out, System& system, std::string prefix = "");
  // A logger that discards every entry. Its Fatal still ends the process.
  static Logger Discard();

  void Print(std::string_view message);
  template <class... Args>
  void Printf(std::string_view format, const Args&... args) {
    Print(Format(format, args...));
  }

  // Writes the entry, then calls the exit function with status 1.
  void Fatal(std::string_view message);
  template <class... Args>
  void Fatalf(std::string_view format, const Args&... args) {
    Fatal(Format(format, args...));
  }

  bool discards() const { return out_ == nullptr; }
  void SetExitFunction(std::function<void(int)> exit) { exit_ = std::move(exit); }

 private:
  Logger();

  std::FILE* out_;
  System* system_;
  std::string prefix_;
  std::function<void(int)> exit_;
};

}  // namespace ferrow::log
