#include "platform/metrics/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ferrow::metrics {
namespace {

std::string Escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

void AppendLabels(std::string& out, const Labels& common, const Labels& own) {
  if (common.empty() && own.empty()) return;
  out += '{';
  bool first = true;
  for (const Labels* set : {&common, &own}) {
    for (const auto& [name, value] : *set) {
      if (!first) out += ',';
      first = false;
      out += name;
      out += "=\"";
      out += Escape(value, true);
      out += '"';
    }
  }
  out += '}';
}

bool NameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
}

// One sample line: its name, labels and value; nullopt when it does not parse.
struct Line {
  std::string_view name;
  Labels labels;
  double value = 0;
};

std::optional<Line> ParseLine(std::string_view line) {
  Line out;
  size_t at = 0;
  while (at < line.size() && NameChar(line[at], at == 0)) ++at;
  if (at == 0) return std::nullopt;
  out.name = line.substr(0, at);
  if (at < line.size() && line[at] == '{') {
    ++at;
    for (;;) {
      while (at < line.size() && line[at] == ' ') ++at;
      if (at < line.size() && line[at] == '}') {
        ++at;
        break;
      }
      const size_t start = at;
      while (at < line.size() && NameChar(line[at], at == start)) ++at;
      if (at == start || at + 1 >= line.size() || line[at] != '=' || line[at + 1] != '"') return std::nullopt;
      std::string label(line.substr(start, at - start));
      at += 2;
      std::string value;
      for (;;) {
        if (at >= line.size()) return std::nullopt;
        const char c = line[at++];
        if (c == '"') break;
        if (c != '\\') {
          value += c;
          continue;
        }
        if (at >= line.size()) return std::nullopt;
        const char escaped = line[at++];
        value += escaped == 'n' ? '\n' : escaped;
      }
      out.labels.emplace_back(std::move(label), std::move(value));
      while (at < line.size() && line[at] == ' ') ++at;
      if (at < line.size() && line[at] == ',') ++at;
    }
  }
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  size_t end = at;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  if (end == at) return std::nullopt;
  const char* first = line.data() + at;
  if (*first == '+') ++first;
  auto [stop, ec] = std::from_chars(first, line.data() + end, out.value);
  if (ec != std::errc() || stop != line.data() + end) return std::nullopt;
  return out;
}

bool SameLabels(Labels a, Labels b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace

std::string Format(const Labels& common, const std::vector<Family>& families) {
  std::string out;
  for (const Family& family : families) {
    out += "# HELP " + family.name + " " + Escape(family.help, false) + "\n";
    out += "# TYPE " + family.name + " " + family.type + "\n";
    for (const Sample& sample : family.samples) {
      out += family.name;
      AppendLabels(out, common, sample.labels);
      out += ' ';
      out += Number(sample.value);
      out += '\n';
    }
  }
  return out;
}

std::optional<double> FindValue(std::string_view text, std::string_view name, const Labels& labels) {
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::optional<Line> parsed = ParseLine(line);
    if (parsed && parsed->name == name && SameLabels(parsed->labels, labels)) return parsed->value;
  }
  return std::nullopt;
}

Error WriteFile(System& system, const std::string& path, const Labels& common, const std::vector<Family>& families) {
  return system.ReplaceFile(path, Format(common, families), 0644);
}

}  // namespace ferrow::metrics
