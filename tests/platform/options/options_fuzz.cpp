// libFuzzer target for the option set: any command line (the input split at
// NUL bytes into arguments) must parse or fail with an error, on a set with
// text options, switches and a duration as ferrow defines them, taking no
// operands; a duration that parses shows as text that reads back the same.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/options/flag_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrow;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  options::FlagSet set("ferrow", options::ErrorHandling::kContinueOnError);
  set.SetOutput(sink);
  set.SetExitFunction([](int) {});
  std::string ics, cal, remove;
  bool dry_run = false, quiet = false;
  set.StringVar(&ics, "ics", "", "Path or URL to the source calendar.");
  set.StringVar(&cal, "cal", "", "Name of CalDAV calendar.");
  set.StringVar(&remove, "remove", "error", "(all|unknown|error) events before writing.");
  set.BoolVar(&dry_run, "dry-run", false, "Read and triage but make no changes.");
  set.BoolVar(&quiet, "quiet", false, "Quieten non-critical output.");
  std::chrono::milliseconds timeout{};
  set.DurationVar(&timeout, "timeout", std::chrono::minutes(5), "Longest time for each request.");
  set.SetTakesOperands(false);
  (void)set.Parse(args);
  // A duration shows as text that reads back as the same duration.
  if (set.IsSet("timeout")) {
    std::chrono::milliseconds again{};
    options::DurationValue value(&again);
    if (!value.Set(set.Lookup("timeout")->value->String()).ok() || again != timeout) __builtin_trap();
  }
  (void)set.Args();
  (void)set.IsSet("ics");
  return 0;
}
