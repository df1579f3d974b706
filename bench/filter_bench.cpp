// The filters of what is mirrored on a hostile feed: patterns that make a
// backtracking engine take exponential time (nested and overlapping
// repetition) run over a long DESCRIPTION that almost matches, through the
// same path a run takes (shape::FiltersKeep). Each is given as a ratio to a
// baseline beside it: a plain literal pattern over the same text, timed in
// the same process. RE2 runs in time linear in the text, so the ratio stays
// a small constant and does not grow with the text's length: the rows of
// 64 KiB and 1 MiB show about the same ratio, and each takes about sixteen
// times as long at 1 MiB as at 64 KiB.
//
//   build/bench/bench/filter_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/ical/ical.h"
#include "shape/choices.h"
#include "shape/shape.h"

namespace {

using namespace ferrow;

const char* const kHostile[] = {
    "description=(a+)+$",     "description=(a|aa)+b",  "description=(a*)*b",
    "description=(.*a){12}$", "description=^(a|a?)+$", "description=(?i)(x+x+)+y",
};
const char* const kBaseline = "description=zzz";

// An event whose DESCRIPTION is n a's and then "!", which none of the
// patterns match: a backtracking engine tries every way of splitting the a's.
std::shared_ptr<ical::Component> LongEvent(size_t n) {
  auto event = ical::Component::Make("VEVENT");
  event->AddProp(ical::Property("UID", "hostile@bench"));
  event->AddProp(ical::Property("SUMMARY", "Hostile"));
  ical::SetText(*event, "DESCRIPTION", std::string(n, 'a') + "!");
  return event;
}

shape::Choices Including(const char* filter) {
  shape::Choices choices;
  Result<shape::Filter> parsed = shape::ParseFilter(filter);
  if (!parsed.ok()) std::abort();
  choices.includes.push_back(std::move(parsed).value());
  return choices;
}

// Seconds per call of FiltersKeep, over at least a tenth of a second.
double SecondsPerCall(const ical::Component& event, const shape::Choices& choices) {
  using clock = std::chrono::steady_clock;
  size_t calls = 0;
  const auto start = clock::now();
  auto elapsed = clock::duration::zero();
  while (elapsed < std::chrono::milliseconds(100)) {
    benchmark::DoNotOptimize(shape::FiltersKeep(event, choices));
    ++calls;
    elapsed = clock::now() - start;
  }
  return std::chrono::duration<double>(elapsed).count() / static_cast<double>(calls);
}

void BM_HostileFilter(benchmark::State& state) {
  const char* pattern = kHostile[state.range(0)];
  const size_t n = static_cast<size_t>(state.range(1));
  auto event = LongEvent(n);
  const shape::Choices hostile = Including(pattern), baseline = Including(kBaseline);
  const double baseline_seconds = SecondsPerCall(*event, baseline);
  for (auto _ : state) benchmark::DoNotOptimize(shape::FiltersKeep(*event, hostile));
  state.SetLabel(pattern);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  // The ratio to the literal pattern over the same text: time per call over
  // the baseline's.
  state.counters["vs_literal"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * baseline_seconds,
                         benchmark::Counter::Flags(benchmark::Counter::kIsRate | benchmark::Counter::kInvert));
}
BENCHMARK(BM_HostileFilter)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kHostile) - 1, 1), {64 << 10, 1 << 20}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
