#!/usr/bin/env bash
# Memory checks of the release build on the all-blocks example:
#  1. the whole lifecycle of every block under valgrind: no memory error, no definite or
#     indirect leak; then every block described with one uint8 parameter (accepted by the
#     twenty blocks that take one, refused by the others) under valgrind too;
#  2. peak memory (maximum resident set) of a 1,000,000-step run within 5% of a 1,000-step run.
#   VALGRIND_STEPS    steps of the valgrind run (default 2000)
#   VALGRIND_BUILD_DIR build directory (default build/release, the `release` preset's)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="${VALGRIND_BUILD_DIR:-build/release}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2
halsim="$build/bin/halsim"
model=examples/all_blocks.yaml
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

echo "valgrind: $model, ${VALGRIND_STEPS:-2000} steps, CSV to a file"
valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect "$halsim" run "$model" --steps "${VALGRIND_STEPS:-2000}" \
  --csv "$tmp/run.csv" --quiet
echo "valgrind: no errors, no leaks"

echo "valgrind: describe of every block with --param uint8:1"
for block in $("$halsim" list | awk '{print $1}'); do
  status=0
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    "$halsim" describe "$block" --param uint8:1 >/dev/null 2>"$tmp/describe.err" || status=$?
  if ((status == 99)); then
    cat "$tmp/describe.err" >&2
    echo "valgrind: errors or leaks in describe $block" >&2
    exit 1
  fi
done
echo "valgrind: no errors, no leaks"

peak() {  # peak resident set in KiB of a run of $1 steps
  /usr/bin/time -f %M -o "$tmp/rss" "$halsim" run "$model" --steps "$1" --csv "$tmp/peak.csv" --quiet
  cat "$tmp/rss"
}
small="$(peak 1000)"
large="$(peak 1000000)"
echo "peak memory: 1,000 steps ${small} KiB, 1,000,000 steps ${large} KiB"
if ((large * 100 > small * 105)); then
  echo "peak memory grows with the number of steps: ${large} KiB > 105% of ${small} KiB" >&2
  exit 1
fi
echo "peak memory: within 5%"
