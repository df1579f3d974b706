#include "platform/text/format.h"

#include <iterator>

#include "platform/text/quote.h"

namespace ferrow::format_internal {
namespace {

void AppendPlain(std::string& out, const Arg& a) {
  switch (a.kind) {
    case Arg::kText: out.append(a.text); break;
    case Arg::kInt: out += std::to_string(a.i); break;
    case Arg::kUint: out += std::to_string(a.u); break;
    case Arg::kChar: AppendRune(out, a.c); break;
    case Arg::kBool: out += a.b ? "true" : "false"; break;
    case Arg::kList:
      out += '[';
      for (size_t i = 0; i < a.list->size(); ++i) {
        if (i) out += ' ';
        out += (*a.list)[i];
      }
      out += ']';
      break;
  }
}

void AppendQuoted(std::string& out, const Arg& a) {
  switch (a.kind) {
    case Arg::kText: out += Quote(a.text); break;
    case Arg::kChar: out += QuoteChar(a.c); break;
    case Arg::kList: out += QuoteList(*a.list); break;
    default: AppendPlain(out, a); break;
  }
}

}  // namespace

std::string FormatArgs(std::string_view format, const Arg* args, size_t count) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= count) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    if (verb == 'q') {
      AppendQuoted(out, a);
    } else {
      AppendPlain(out, a);
    }
  }
  return out;
}

}  // namespace ferrow::format_internal

namespace ferrow {

std::string SizeText(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  uint64_t unit = 1024;
  size_t i = 0;
  while (i + 1 < std::size(kUnits) && bytes >= unit * 1024) {
    unit *= 1024;
    ++i;
  }
  // Tenths, rounded down, so a size just under a limit never reads as it.
  const uint64_t tenths = bytes / unit * 10 + bytes % unit * 10 / unit;
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10 != 0) out += "." + std::to_string(tenths % 10);
  return out + " " + kUnits[i];
}

std::string DurationText(std::chrono::milliseconds duration) {
  long long ms = duration.count();
  std::string out;
  if (ms < 0) {
    out = "-";
    ms = -ms;
  }
  if (ms == 0) return "0s";
  if (ms < 1000) return out + std::to_string(ms) + "ms";
  const long long hours = ms / 3600000;
  const long long minutes = ms / 60000 % 60;
  const long long seconds = ms / 1000 % 60;
  const long long fraction = ms % 1000;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(seconds);
  if (fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

}  // namespace ferrow
