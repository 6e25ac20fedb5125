#!/usr/bin/env bash
# Scale of models (bench/README.md), as whole halsim processes: a chain of N blocks (a constant
# feeding N - 1 conversions) for N = 1,000, 2,000 and 20,000, its connections listed with the
# flow and against it, each run for one step; and one step of a port of the largest width a
# port may have (16,777,216 doubles), without CSV.  One run of every case per round, so load
# that comes and goes falls on all of them alike; medians of wall and CPU (user + system) time.
#   BENCH_BUILD_DIR     build directory (default build/release)
#   BENCH_OUT           directory for the models and times (default $BENCH_BUILD_DIR/bench-results)
#   BENCH_SCALE_ROUNDS  rounds (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD_DIR:-build/release}"
out="${BENCH_OUT:-$build/bench-results}"
halsim="$build/bin/halsim"
[ -x "$halsim" ] || { echo "bench_scale.sh: no $halsim: build the release preset first" >&2; exit 2; }
mkdir -p "$out/scale"

chain() {  # blocks, "with" or "against" -> model file
  local n=$1 order=$2 file="$out/scale/chain_$1_$2.yaml"
  {
    echo "steps: 1"
    echo "blocks:"
    echo "  b0: {block: std_constant, params: ['double:1']}"
    for ((i = 1; i < n; ++i)); do echo "  b$i: {block: std_convert, params: [double]}"; done
    echo "connections:"
    if [ "$order" = with ]; then
      for ((i = 1; i < n; ++i)); do echo "  - b$((i - 1)).out0 -> b$i.in0"; done
    else
      for ((i = n - 1; i >= 1; --i)); do echo "  - b$((i - 1)).out0 -> b$i.in0"; done
    fi
    echo "log: [b$((n - 1)).out0]"
  } >"$file"
  echo "$file"
}
cases=()
for n in 1000 2000 20000; do
  for order in with against; do cases+=("chain_${n}_${order}:$(chain "$n" "$order")"); done
done
widest="$out/scale/widest.yaml"
printf 'steps: 1\nblocks:\n  x: {block: std_expr, params: ["char:in0 + 1"], widths: {in0: 16777216}, inputs: {in0: 2}}\nlog: [x.out0]\n' >"$widest"
cases+=("widest_port:$widest")

times="$out/scale/times.txt"
: >"$times"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "${BENCH_SCALE_ROUNDS:-5}"); do
  for c in "${cases[@]}"; do
    /usr/bin/time -a -o "$times" -f "${c%%:*} %e %U %S" "$halsim" run "${c#*:}" --quiet >/dev/null
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '{ wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " ($3 + $4); if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
     function median(list,   v, k, i, j, t) { k = split(list, v, " ");
       for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
       return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2 }
     END { printf "  %-22s %8s %8s\n", "", "wall s", "cpu s"
           for (i = 1; i <= n; ++i) printf "  %-22s %8.3f %8.3f\n", order[i], median(wall[order[i]]), median(cpu[order[i]])
           printf "  2,000 against 1,000 blocks (with the flow): wall %.2fx, cpu %.2fx\n",
             median(wall["chain_2000_with"]) / median(wall["chain_1000_with"]), median(cpu["chain_2000_with"]) / median(cpu["chain_1000_with"]) }' "$times" |
  tee "$out/scale/scale.txt"
