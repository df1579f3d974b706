#!/usr/bin/env bash
# Bounded fuzz run of the iCalendar reader under ASan and UBSan:
#   tests/platform/ical/run_decoder_fuzz.sh [BUILD_DIR] [SECONDS]
# Builds the libFuzzer target with clang++ in its own build directory (default
# build/fuzz), seeds it with the shipped seeds and the real-world corpus beside
# the repository when present, and fails on any crash, leak or sanitizer
# report. Without a clang++ that can link libFuzzer it says so and skips.
set -euo pipefail
cd "$(dirname "$0")/../../.."

build=${1:-build/fuzz}
seconds=${2:-60}
here=tests/platform/ical

cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  echo "fuzz: skipped, clang++ is not installed" >&2
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$probe/p.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>"$probe/err"; then
  echo "fuzz: skipped, $cxx cannot link libFuzzer with ASan/UBSan:" >&2
  cat "$probe/err" >&2
  exit 0
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFERROW_FUZZ=ON -DFERROW_TESTS=ON -DFERROW_SANITIZE=OFF -DFERROW_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target ical_decoder_fuzz >/dev/null
fuzzer=$(find "$build" -type f -name ical_decoder_fuzz -perm -u+x | head -n1)

corpus="$probe/corpus"
mkdir -p "$corpus" "$build/fuzz-artifacts"
cp "$here"/fuzz_seeds/*.ics "$corpus"/
if [ -d ../shared/corpus/ics ]; then
  cp ../shared/corpus/ics/*.ics "$corpus"/ 2>/dev/null || true
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "fuzz: running the iCalendar reader for ${seconds}s" >&2
if ! "$fuzzer" -max_total_time="$seconds" -max_len=32768 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" "$corpus" >"$probe/log" 2>&1; then
  tail -n 60 "$probe/log" >&2
  echo "fuzz: FAILED, the failing input is under $build/fuzz-artifacts/" >&2
  exit 1
fi
grep -E '^(stat::number_of_executed_units|Done)' "$probe/log" >&2 || true
echo "fuzz: passed" >&2
