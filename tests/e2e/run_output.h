// Reading what a run of the binary printed: the messages of its two loggers
// without their date and time, the run identifier it wrote under, and small
// temporary files for feeds and netrc files.
//
//   FerrowResult r = RunFerrow({...});
//   std::vector<std::string> progress = Progress(r);  // "…finding user", ...
//   std::vector<std::string> standard = Standard(r);  // "destination errors: a\nb", ...
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ferrow_process.h"
#include "tests/support/log_text.h"
#include "tests/support/temp_files.h"

namespace ferrow::testing {

// The progress logger's messages (standard output, prefix "ferrow: ").
inline std::vector<std::string> Progress(const FerrowResult& r) { return LogMessages(r.out, "ferrow: "); }
// The standard logger's messages (standard error).
inline std::vector<std::string> Standard(const FerrowResult& r) { return LogMessages(r.err); }

// The messages that begin with prefix, in order.
inline std::vector<std::string> StartingWith(const std::vector<std::string>& messages,
                                             std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& m : messages) {
    if (m.starts_with(prefix)) out.push_back(m);
  }
  return out;
}

// The messages from the first one equal to first up to and including the
// first one after it equal to last; empty when either is missing.
inline std::vector<std::string> Between(const std::vector<std::string>& messages, std::string_view first,
                                        std::string_view last) {
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i] != first) continue;
    for (size_t j = i; j < messages.size(); ++j) {
      if (messages[j] == last) return {messages.begin() + i, messages.begin() + j + 1};
    }
  }
  return {};
}

// The path of a run's index-th new object (calendar path, run identifier,
// "-", index, ".ics"), or of its error event ("-error" before ".ics").
inline std::string NewObjectPath(std::string_view calendar_path, std::string_view id, int index,
                                 bool error = false) {
  return std::string(calendar_path) + std::string(id) + "-" + std::to_string(index) + (error ? "-error" : "") +
         ".ics";
}

// The run identifier in a path of a new object or error event of a run under
// calendar_path; "" when path is none.
inline std::string RunIdOfPath(std::string path, std::string_view calendar_path) {
  if (!path.starts_with(calendar_path) || !path.ends_with(".ics")) return "";
  path.resize(path.size() - 4);
  if (path.ends_with("-error")) path.resize(path.size() - 6);
  size_t dash = path.rfind('-');
  if (dash == std::string::npos || dash < calendar_path.size()) return "";
  return path.substr(calendar_path.size(), dash - calendar_path.size());
}

// The run identifier of a run that wrote only new objects, read from its
// first "…wrote event: %d at %q" or "…wrote error event: %d at %q" line; ""
// when it wrote none. (A line of an object written in place names the path
// of the run that created it.)
inline std::string WrittenRunId(const FerrowResult& r, std::string_view calendar_path) {
  for (const std::string& m : Progress(r)) {
    for (std::string_view head : {"…wrote event: ", "…wrote error event: "}) {
      if (!m.starts_with(head)) continue;
      size_t quote = m.find(" at \"");
      if (quote == std::string::npos) continue;
      std::string id = RunIdOfPath(m.substr(quote + 5, m.size() - quote - 6), calendar_path);
      if (!id.empty()) return id;
    }
  }
  return "";
}


}  // namespace ferrow::testing
