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
  set.BoolVar(&showHelp, "help", false, "Show this help message and exit.");
  set.BoolVar(&showHelp, "h", false, "Show this help message and exit. (shorthand)");
  set.StringVar(&configPath, "config", DefaultConfigurationPath, "File path to configuration.");
  if (!Version.empty()) {
    set.BoolVar(&showVersion, "version", false, "Show version details and exit.");
    set.BoolVar(&showVersion, "v", false, "Show version details and exit. (shorthand)");
  }
  if (LegalNotices.has_value()) {
    set.BoolVar(&showLegal, "legal", false, "Show legal notices and exit.");
  }
  return Error();
}

Error Flags::Handle(options::FlagSet& set) {
  if (Error e = ApplyConfigFlag(set, "config")) return e;
  if (showHelp) {
    set.Usage();
    if (!Usage.empty()) Print(set, Usage + "\n");
    set.Exit(0);
    return Error();
  }
  if (showVersion) {
    Print(set, Version + "\n");
    set.Exit(0);
    return Error();
  }
  if (showLegal) {
    if (Error e = ListLegalNotices(*LegalNotices, set.Output())) return e;
    set.Exit(0);
    return Error();
  }
  return Error();
}

}  // namespace ferrow::core
