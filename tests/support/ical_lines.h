// The content lines of an iCalendar text as tests read them back: unfolded,
// without line ends, empty lines left out (also between a line and its
// continuations).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrow::testing {

inline std::vector<std::string> ContentLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!lines.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
      lines.back() += line.substr(1);
    } else if (!line.empty()) {
      lines.emplace_back(line);
    }
  }
  return lines;
}

}  // namespace ferrow::testing
