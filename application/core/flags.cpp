#include "application/core/flags.h"

#include "application/core/config.h"
#include "application/core/legal_notices.h"

namespace ferrow::core {
namespace {

void Print(options::FlagSet& set, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), set.Output());
  std::fflush(set.Output());
}

}  // namespace

Error Flags::Set(options::FlagSet& set) {
  set.BoolVar(&show_help_, "help", false, "Show this help message and exit.");
  set.BoolVar(&show_help_, "h", false, "Show this help message and exit. (shorthand)");
  set.StringVar(&config_path_, "config", default_configuration_path, "File path to configuration.");
  if (!version.empty()) {
    set.BoolVar(&show_version_, "version", false, "Show version details and exit.");
    set.BoolVar(&show_version_, "v", false, "Show version details and exit. (shorthand)");
  }
  if (legal_notices.has_value()) {
    set.BoolVar(&show_legal_, "legal", false, "Show legal notices and exit.");
  }
  return Error();
}

Error Flags::Handle(options::FlagSet& set) {
  if (Error e = ApplyConfigFlag(set, "config"); !e.ok()) return e;
  if (show_help_) {
    set.Usage();
    if (!usage.empty()) Print(set, usage + "\n");
    set.Exit(0);
    return Error();
  }
  if (show_version_) {
    Print(set, version + "\n");
    set.Exit(0);
    return Error();
  }
  if (show_legal_) {
    if (Error e = ListLegalNotices(*legal_notices, set.Output()); !e.ok()) return e;
    set.Exit(0);
    return Error();
  }
  return Error();
}

}  // namespace ferrow::core
