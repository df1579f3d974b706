#include "platform/options/flag_set.h"

#include <cstdlib>

#include "platform/text/format.h"

namespace ferrow::options {

FlagSet::FlagSet(std::string name, ErrorHandling handling)
    : name_(std::move(name)), handling_(handling), exit_([](int status) { std::exit(status); }) {}

void FlagSet::StringVar(std::string* target, std::string_view name, std::string_view default_value,
                        std::string_view usage) {
  target->assign(default_value);
  Define(std::make_unique<StringValue>(target), name, usage);
}

void FlagSet::BoolVar(bool* target, std::string_view name, bool default_value, std::string_view usage) {
  *target = default_value;
  Define(std::make_unique<BoolValue>(target), name, usage);
}

void FlagSet::DurationVar(std::chrono::milliseconds* target, std::string_view name,
                          std::chrono::milliseconds default_value, std::string_view usage) {
  *target = default_value;
  Define(std::make_unique<DurationValue>(target), name, usage);
}

void FlagSet::Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage) {
  Define(std::move(value), name, usage);
}

void FlagSet::Define(std::unique_ptr<Value> value, std::string_view name, std::string_view usage) {
  std::string fault;
  if (name.empty() || name.front() == '-') {
    fault = Format("flag %q begins with -", name);
  } else if (name.find('=') != std::string_view::npos) {
    fault = Format("flag %q contains =", name);
  } else if (formal_.find(name) != formal_.end()) {
    fault = Format("%s flag redefined: %s", name_, name);
  }
  if (!fault.empty()) {
    Write(fault + "\n");
    std::abort();
  }
  Flag flag{std::string(name), std::string(usage), std::move(value), ""};
  flag.default_value = flag.value->String();
  formal_.emplace(std::string(name), std::move(flag));
}

Error FlagSet::Parse(const std::vector<std::string>& arguments) {
  parsed_ = true;
  args_ = arguments;
  Result<bool> more = true;
  while (more.ok() && more.value()) more = ParseOne();
  Error error = more.error();
  if (error.ok() && !takes_operands_ && !args_.empty()) {
    error = Fail(Format("unexpected argument %q", args_.front()));
  }
  if (error.ok() || handling_ == ErrorHandling::kContinueOnError) return error;
  Exit(error.text() == kHelpRequested ? 0 : 2);
  return error;
}

Result<bool> FlagSet::ParseOne() {
  if (args_.empty()) return false;
  const std::string arg = args_.front();
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail(Format("bad flag syntax: %s", arg));
  }
  args_.erase(args_.begin());

  bool has_value = false;
  std::string value;
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    if (name == "help" || name == "h") {
      Usage();
      return Error::Of(std::string(kHelpRequested));
    }
    return Fail(Format("flag provided but not defined: -%s", name));
  }
  Flag& flag = it->second;
  if (flag.value->IsSwitch()) {
    if (has_value) {
      if (Error e = flag.value->Set(value); !e.ok()) {
        return Fail(Format("invalid boolean value %q for -%s: %v", value, name, e));
      }
    } else if (Error e = flag.value->Set("true"); !e.ok()) {
      return Fail(Format("invalid boolean flag %s: %v", name, e));
    }
  } else {
    if (!has_value && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      has_value = true;
    }
    if (!has_value) {
      return Fail(Format("flag needs an argument: -%s", name));
    }
    if (Error e = flag.value->Set(value); !e.ok()) {
      return Fail(Format("invalid value %q for flag -%s: %v", value, name, e));
    }
  }
  actual_[flag.name] = &flag;
  return true;
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

Error FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return Errorf("no such flag -%v", name);
  if (Error e = it->second.value->Set(value); !e.ok()) return e;
  actual_[it->second.name] = &it->second;
  return Error();
}

bool FlagSet::IsSet(std::string_view name) const { return actual_.find(name) != actual_.end(); }

void FlagSet::Visit(const std::function<void(const Flag&)>& visit) const {
  for (const auto& [name, flag] : actual_) visit(*flag);
}

void FlagSet::Usage() {
  if (name_.empty()) {
    Write("Usage:\n");
  } else {
    Write(Format("Usage of %s:\n", name_));
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() {
  std::string out;
  for (const auto& [name, flag] : formal_) {  // std::map: byte order of name
    std::string line = "  -" + name;
    std::string_view kind = flag.value->Kind();
    if (!kind.empty()) {
      line += ' ';
      line += kind;
    }
    // A short name with no kind keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag.usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (!flag.value->IsSwitch() && !flag.default_value.empty()) {
      line += Format(" (default %q)", flag.default_value);
    }
    line += '\n';
    out += line;
  }
  Write(out);
}

void FlagSet::Exit(int status) { exit_(status); }

Error FlagSet::Fail(std::string message) {
  Write(message + "\n");
  Usage();
  return Error::Of(std::move(message));
}

void FlagSet::Write(std::string_view text) {
  std::FILE* out = Output();
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace ferrow::options
