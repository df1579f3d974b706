// libFuzzer target for the configuration file: any text must apply or fail
// with an error, before and after a command line was parsed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "application/core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrow;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  for (bool parsed : {false, true}) {
    options::FlagSet set("ferrow", options::ErrorHandling::kContinueOnError);
    set.SetOutput(sink);
    set.SetExitFunction([](int) {});
    std::string caldav, cal, remove;
    bool quiet = false;
    std::chrono::milliseconds timeout{};
    set.StringVar(&caldav, "caldav", "", "URL to CalDAV server.");
    set.StringVar(&cal, "cal", "", "Name of CalDAV calendar.");
    set.StringVar(&remove, "remove", "error", "(all|unknown|error) events before writing.");
    set.BoolVar(&quiet, "quiet", false, "Quieten non-critical output.");
    set.DurationVar(&timeout, "timeout", std::chrono::minutes(5), "Longest time for each request.");
    if (parsed) (void)set.Parse({"-cal", "Work", "-timeout", "5m"});
    std::string text(reinterpret_cast<const char*>(data), size);
    std::FILE* stream = size == 0 ? std::fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
    if (stream == nullptr) return 0;
    core::ConfigError error;
    (void)core::ApplyConfig(set, stream, &error);
    std::fclose(stream);
  }
  return 0;
}
