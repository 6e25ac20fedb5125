#!/usr/bin/env bash
# The benchmarks of bench/README.md, on the release build:
#  - step_bench: every block's step through the host against its floor, and the all-blocks
#    model step against its floors (ratios in the counters);
#  - load_bench: loading and sizing all 33 modules against dlopen of 33 empty libraries;
#  - halsim run of the all-blocks model, 1,000,000 steps with CSV to a file (wall time and
#    peak memory), and 100,000 steps for the peak-memory comparison;
#  - the CSV against its floor (bench/csv_floor.cpp), for the all-blocks model and a model of one
#    block: csv_floor, csv_floor --fsync (floor_sync: the file synced before it is closed, as
#    halsim syncs a file it writes whole), halsim, halsim --unchecked, halsim with no output and
#    halsim --h5 (no CSV), interleaved in BENCH_CSV_ROUNDS rounds (default 5), medians of wall
#    and CPU time, the files compared.
# Every benchmark runs on one CPU: the two virtual CPUs of the machines here can differ in speed
# by half, so a pair of runs on two of them compares the CPUs.
#   BENCH_BUILD_DIR  build directory (default build/release, the `release` preset's)
#   BENCH_OUT        directory for the results (default $BENCH_BUILD_DIR/bench-results)
#   BENCH_CPU        the CPU to run on (default 0)
#   BENCH_H5_CPUS    the CPUs of the --h5 runs (default 0,1: the HDF5 writer is a thread of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="${BENCH_BUILD_DIR:-build/release}"
out="${BENCH_OUT:-$build/bench-results}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2
mkdir -p "$out"
pin=(taskset -c "${BENCH_CPU:-0}")
pin_h5=(taskset -c "${BENCH_H5_CPUS:-0,1}")

"${pin[@]}" "$build/bin/step_bench" --benchmark_out="$out/step_bench.json" --benchmark_out_format=json | tee "$out/step_bench.txt"
"${pin[@]}" "$build/bin/load_bench" --benchmark_out="$out/load_bench.json" --benchmark_out_format=json | tee "$out/load_bench.txt"

run() {  # steps -> "<seconds> <peak KiB>"
  /usr/bin/time -f '%e %M' -o "$out/time.txt" "$build/bin/halsim" run examples/all_blocks.yaml --steps "$1" \
    --csv "$out/all_blocks_$1.csv" --quiet
  cat "$out/time.txt"
}
read -r small_s small_kib < <(run 100000)  # 105 MB: past the point where the CSV buffer is used whole
read -r large_s large_kib < <(run 1000000)
bytes=$(stat -c %s "$out/all_blocks_1000000.csv")
rm -f "$out"/all_blocks_*.csv
{
  echo "halsim run all_blocks, 1,000,000 steps, CSV to a file: ${large_s} s wall, peak ${large_kib} KiB, CSV ${bytes} bytes"
  echo "halsim run all_blocks, 100,000 steps: ${small_s} s wall, peak ${small_kib} KiB"
  awk -v s="$small_kib" -v l="$large_kib" 'BEGIN { printf "peak memory, 1,000,000 against 100,000 steps: %+.2f%%\n", (l - s) * 100 / s }'
} | tee "$out/halsim_run.txt"

# The CSV against its floor: whole processes, one of each kind per round, so load that comes
# and goes falls on all of them alike.
csv_case() {  # model -> medians and ratios
  local model=$1 steps=1000000 times="$out/csv_times.txt"
  : >"$times"
  # Each process starts with its file gone and the disk synced: a file replaced or left dirty by
  # the last run would have the kernel free or write back its pages inside the timed one (up to
  # a second of system time that belongs to no one's work here).
  timed() {  # kind file-it-writes (or "") command...
    local kind=$1 file=$2 cpus=("${pin[@]}")
    shift 2
    [[ $kind == h5* ]] && cpus=("${pin_h5[@]}")
    rm -f ${file:+"$file"}
    sync
    "$build/bin/process_time" "$times" "$kind" "${cpus[@]}" "$@" 2> >(grep -v "^csv_floor: " >&2)
  }
  local floor="$out/floor.csv" csv="$out/halsim.csv" h5="$out/halsim.h5"
  for _ in $(seq "${BENCH_CSV_ROUNDS:-5}"); do
    timed floor "$floor" "$build/bin/csv_floor" "$model" $steps "$floor"
    timed floor_sync "$floor" "$build/bin/csv_floor" "$model" $steps "$floor" --fsync
    timed checked "$csv" "$build/bin/halsim" run "$model" --steps $steps --csv "$csv" --quiet
    timed unchecked "$csv" "$build/bin/halsim" run "$model" --steps $steps --csv "$csv" --quiet --unchecked
    timed no_output "" "$build/bin/halsim" run "$model" --steps $steps --quiet
    timed no_output_un "" "$build/bin/halsim" run "$model" --steps $steps --quiet --unchecked
    timed h5 "$h5" "$build/bin/halsim" run "$model" --steps $steps --h5 "$h5" --quiet
    timed h5_un "$h5" "$build/bin/halsim" run "$model" --steps $steps --h5 "$h5" --quiet --unchecked
  done
  cmp -s "$out/floor.csv" "$out/halsim.csv" || { echo "csv_floor and halsim wrote different bytes for $model" >&2; exit 1; }
  echo "$model, $steps steps, CSV $(stat -c %s "$out/halsim.csv") bytes, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  awk '{ wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " ($3 + $4) }
       function median(list,   v, n, i, j, t) { n = split(list, v, " ");
         for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
         return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
       END { fw = median(wall["floor"]); fc = median(cpu["floor"])
             printf "  %-12s %9s %9s %8s %8s\n", "", "wall s", "cpu s", "x wall", "x cpu"
             n = split("floor floor_sync checked unchecked no_output no_output_un h5 h5_un", k, " ")
             for (i = 1; i <= n; ++i) { w = median(wall[k[i]]); c = median(cpu[k[i]])
               printf "  %-12s %9.4f %9.4f %8.2f %8.2f\n", k[i], w, c, w / fw, c / fc } }' "$times"
  rm -f "$out/floor.csv" "$out/halsim.csv" "$out/halsim.h5"
}
{
  csv_case examples/all_blocks.yaml
  csv_case bench/one_block.yaml
} | tee "$out/csv_floor.txt"
