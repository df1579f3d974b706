#include "platform/text/format.h"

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
