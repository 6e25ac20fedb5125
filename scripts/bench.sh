#!/usr/bin/env bash
# The benchmarks of bench/README.md, on the release build:
#  - step_bench: every block's step through the host against its floor, and the all-blocks
#    model step against its floors (ratios in the counters);
#  - load_bench: loading and sizing all 33 modules against dlopen of 33 empty libraries;
#  - halsim run of the all-blocks model, 1,000,000 steps with CSV to a file (wall time and
#    peak memory), and 1,000 steps for the peak-memory comparison.
#   BENCH_BUILD_DIR  build directory (default build/release, the `release` preset's)
#   BENCH_OUT        directory for the results (default $BENCH_BUILD_DIR/bench-results)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="${BENCH_BUILD_DIR:-build/release}"
out="${BENCH_OUT:-$build/bench-results}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2
mkdir -p "$out"

"$build/bin/step_bench" --benchmark_out="$out/step_bench.json" --benchmark_out_format=json | tee "$out/step_bench.txt"
"$build/bin/load_bench" --benchmark_out="$out/load_bench.json" --benchmark_out_format=json | tee "$out/load_bench.txt"

run() {  # steps -> "<seconds> <peak KiB>"
  /usr/bin/time -f '%e %M' -o "$out/time.txt" "$build/bin/halsim" run examples/all_blocks.yaml --steps "$1" \
    --csv "$out/all_blocks_$1.csv" --quiet
  cat "$out/time.txt"
}
read -r small_s small_kib < <(run 1000)
read -r large_s large_kib < <(run 1000000)
bytes=$(stat -c %s "$out/all_blocks_1000000.csv")
rm -f "$out"/all_blocks_*.csv
{
  echo "halsim run all_blocks, 1,000,000 steps, CSV to a file: ${large_s} s wall, peak ${large_kib} KiB, CSV ${bytes} bytes"
  echo "halsim run all_blocks, 1,000 steps: ${small_s} s wall, peak ${small_kib} KiB"
  awk -v s="$small_kib" -v l="$large_kib" 'BEGIN { printf "peak memory, 1,000,000 against 1,000 steps: %+.2f%%\n", (l - s) * 100 / s }'
} | tee "$out/halsim_run.txt"
