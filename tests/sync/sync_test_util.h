// Helpers of the sync tests: events and calendar objects from iCalendar
// lines, and loggers whose lines a test can read back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/caldav/client.h"
#include "platform/ical/ical.h"
#include "platform/log/logger.h"
#include "platform/system/fake_system.h"

namespace ferrow::sync::testing {

// Joins lines with CRLF.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A VCALENDAR decoded from its inner lines (the BEGIN/END lines are added).
inline std::shared_ptr<ical::Component> Calendar(const std::vector<std::string>& inner) {
  std::vector<std::string> lines = {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN"};
  lines.insert(lines.end(), inner.begin(), inner.end());
  lines.push_back("END:VCALENDAR");
  auto decoded = ical::Decode(std::string_view(Lines(lines)));
  EXPECT_TRUE(decoded.ok()) << decoded.error.text();
  return decoded.value;
}

// A VEVENT decoded from its property lines (and any nested components).
inline std::shared_ptr<ical::Component> Event(const std::vector<std::string>& props) {
  std::vector<std::string> inner = {"BEGIN:VEVENT"};
  inner.insert(inner.end(), props.begin(), props.end());
  inner.push_back("END:VEVENT");
  auto calendar = Calendar(inner);
  return calendar ? calendar->children().at(0) : nullptr;
}

// A calendar object holding one event with these properties.
inline caldav::CalendarObject Object(std::string path, const std::vector<std::string>& props) {
  std::vector<std::string> inner = {"BEGIN:VEVENT"};
  inner.insert(inner.end(), props.begin(), props.end());
  inner.push_back("END:VEVENT");
  caldav::CalendarObject object;
  object.path = std::move(path);
  object.data = Calendar(inner);
  return object;
}

// A logger into memory; Lines() gives its entries without the date and time.
class CapturedLog {
 public:
  explicit CapturedLog(std::string prefix = "")
      : file_(open_memstream(&buf_, &len_)), logger_(file_, system_, std::move(prefix)) {
    logger_.SetExitFunction([this](int status) { exit_status_ = status; });
  }
  ~CapturedLog() {
    std::fclose(file_);
    std::free(buf_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  log::Logger& logger() { return logger_; }
  operator log::Logger&() { return logger_; }  // NOLINT: handed to the code under test

  // The whole text written, dates included.
  std::string Text() {
    std::fflush(file_);
    return std::string(buf_, len_);
  }
  // The entries, each without its "YYYY/MM/DD HH:MM:SS " and final line feed.
  // A line that does not start with a date continues the entry before it.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::istringstream in(Text());
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') {
        out.push_back(line.substr(20));
      } else if (!out.empty()) {
        out.back() += "\n" + line;
      }
    }
    return out;
  }
  // The status the Fatal call asked for; -1 when it was not called.
  int exit_status() const { return exit_status_; }

 private:
  FakeSystem system_;
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* file_;
  log::Logger logger_;
  int exit_status_ = -1;
};

}  // namespace ferrow::sync::testing
