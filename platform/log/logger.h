// Logger: writes log entries to one stream. Each entry is the local date and
// time "YYYY/MM/DD HH:MM:SS ", then the prefix (if any), then the message, and
// a line feed when the message does not end with one. A message that holds
// line feeds is one entry: the date and time appear only before its first
// line. Each entry is written with one call and flushed. The clock and the
// local zone come from the System the logger is given.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

  // Writes the entry, then ends the process with status 1 through the exit
  // function (std::exit unless replaced). Never returns: an exit function
  // that returns aborts the process, so one that tests put in must leave by
  // an exception of theirs. A held logger releases first. The discarding
  // form writes nothing and still ends the process.
  [[noreturn]] void Fatal(std::string_view message);
  template <class... Args>
  [[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
    Fatal(Format(format, args...));
  }

  // A logger to the same stream with the same prefix that keeps its entries,
  // each with the date and time it was made, until Release is called on it
  // (or on a copy of it), so that one step can go on while another, meant to
  // come before it in the output, still writes. Safe to print to
  // from one thread while another releases it.
  Logger Held() const;
  // Writes the entries kept so far, in order, and every later one at once.
  // Does nothing on a logger that is not held, or no longer.
  void Release();

  bool discards() const { return out_ == nullptr; }
  void SetExitFunction(std::function<void(int)> exit) { exit_ = std::move(exit); }

 private:
  Logger();

  struct Hold {
    std::mutex mu;
    bool held = true;                  // guarded by mu
    std::vector<std::string> entries;  // guarded by mu
  };

  void Write(const std::string& entry);

  std::FILE* out_;
  System* system_;
  std::string prefix_;
  std::function<void(int)> exit_;
  std::shared_ptr<Hold> hold_;  // shared by the copies of a held logger
};

}  // namespace ferrow::log
