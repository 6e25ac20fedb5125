#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each for a bounded
# time, starting from its committed seeds in fuzz/corpus/<target>; fails on any crash.
#   FUZZ_SECONDS    seconds per target (default 60)
#   FUZZ_BUILD_DIR  build directory (default build/fuzz, the `fuzz` preset's)
# What a run finds stays in $FUZZ_BUILD_DIR/fuzz-runs/<target>/ (new inputs) and as
# $FUZZ_BUILD_DIR/fuzz-runs/<target>-crash-* (a crashing input: replay it with the target).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j2 --target halblocks_fuzz

targets=(fuzz_file_access fuzz_recorder fuzz_named_blocks fuzz_param_check fuzz_param_parser fuzz_model_loader)
runs="$build/fuzz-runs"
mkdir -p "$runs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
passed=0
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$runs/$target"
  echo "fuzz: $target for ${seconds}s"
  if "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$runs/$target-" "$runs/$target" "fuzz/corpus/$target" >"$runs/$target.log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^(stat::number_of_executed_units|Done)' "$runs/$target.log" | tr '\n' ' '; echo
  else
    failed=$((failed + 1))
    echo "fuzz: $target FAILED; the log ends:"
    tail -n 40 "$runs/$target.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
