#!/usr/bin/env bash
# halsim run MODEL with --h5 FILE (no CSV) against the same run with no output: whole processes
# timed with bench/process_time in interleaved rounds (so load that comes and goes falls on both),
# medians of wall and CPU time (user + system), ratios to the no-output run, peak memory, the
# load average before each round.
#   bash bench/h5_vs_no_output.sh [ROUNDS] [STEPS] [MODEL]   defaults: 7, 1000000, examples/all_blocks.yaml
#   BENCH_BUILD_DIR      build directory (default build/release)
#   BENCH_H5_BINARIES    halsim builds to compare with --h5, space-separated (default: the build's);
#                        the first also makes the no-output run
#   BENCH_H5_CPUS        the CPUs every run is pinned to, as in scripts/bench.sh; BENCH_CPU when unset
#   BENCH_CPU            the CPUs every run is pinned to (default 0,1: the HDF5 writer is a thread
#                        of its own beside the run's, and every machine here has two CPUs; a
#                        single CPU, BENCH_CPU=0, shows the two threads' cost taken one after
#                        the other)
# The HDF5 file goes to a directory of its own under $TMPDIR and is removed before each timed
# run: replacing a file of the last round would make the kernel drop its pages inside the run.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
steps=${2:-1000000}
model=${3:-examples/all_blocks.yaml}
build="${BENCH_BUILD_DIR:-build/release}"
read -r -a binaries <<<"${BENCH_H5_BINARIES:-$build/bin/halsim}"
timer="$build/bin/process_time"
pin=(taskset -c "${BENCH_H5_CPUS:-${BENCH_CPU:-0,1}}")
dir=$(mktemp -d "${TMPDIR:-/tmp}/h5bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
times="$dir/times.txt"
: >"$times"
for _ in $(seq "$rounds"); do
  echo "load $(cut -d' ' -f1 /proc/loadavg)" >>"$times"
  "$timer" "$times" no_output "${pin[@]}" "${binaries[0]}" run "$model" --steps "$steps" --quiet
  for b in "${binaries[@]}"; do
    rm -f "$dir/out.h5"
    sync
    "$timer" "$times" "h5:$b" "${pin[@]}" "$b" run "$model" --steps "$steps" --quiet --h5 "$dir/out.h5"
  done
done
echo "$model, $steps steps, $rounds rounds, HDF5 file $(stat -c %s "$dir/out.h5") bytes"
awk '$1 == "load" { loads = loads " " $2; next }
     { if (!($1 in wall)) order[++kinds] = $1
       wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " ($3 + $4); usr[$1] = usr[$1] " " $3; sys[$1] = sys[$1] " " $4
       if ($5 > peak[$1]) peak[$1] = $5 }
     function median(list,   v, n, i, j, t) { n = split(list, v, " ")
       for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
       return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
     END { nw = median(wall["no_output"]); nc = median(cpu["no_output"])
           n = split(loads, l, " "); lo = l[1]; hi = l[1]
           for (i = 2; i <= n; ++i) { if (l[i] + 0 < lo + 0) lo = l[i]; if (l[i] + 0 > hi + 0) hi = l[i] }
           printf "load average (1 min) %s to %s\n", lo, hi
           printf "  %-40s %7s %7s %7s %7s %7s %7s %8s\n", "", "wall s", "CPU s", "user", "system", "x wall", "x CPU", "peak MB"
           for (i = 1; i <= kinds; ++i) { k = order[i]; w = median(wall[k]); c = median(cpu[k])
             printf "  %-40s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %8.1f\n", k, w, c, median(usr[k]), median(sys[k]),
                    w / nw, c / nc, peak[k] / 1024 } }' "$times"
