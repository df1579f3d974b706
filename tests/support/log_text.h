// Reading back what a logger wrote: its entries without the local date and
// time that open each one ("2025/01/02 15:04:05 ") and, when given, without
// the logger's prefix. A line without that stamp continues the entry before
// it (an entry whose message holds line feeds is stamped once), joined by
// "\n".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrow::testing {

// Whether line opens a log entry: "2025/01/02 15:04:05 ".
inline bool HasStamp(std::string_view line) {
  static constexpr std::string_view kStamp = "0000/00/00 00:00:00 ";
  if (line.size() < kStamp.size()) return false;
  for (size_t i = 0; i < kStamp.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (kStamp[i] == '0' ? !digit : line[i] != kStamp[i]) return false;
  }
  return true;
}

inline std::vector<std::string> LogMessages(std::string_view text, std::string_view prefix = "") {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (HasStamp(line)) {
      line.remove_prefix(20);
      if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
      out.emplace_back(line);
    } else if (!out.empty()) {
      out.back() += "\n";
      out.back() += line;
    } else {
      out.emplace_back(line);
    }
  }
  return out;
}

}  // namespace ferrow::testing
