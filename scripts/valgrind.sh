#!/usr/bin/env bash
# Memory checks of the release build on the all-blocks example:
#  1. the whole lifecycle of every block under valgrind: no memory error, no definite or
#     indirect leak, writing a CSV and (a shorter run) an HDF5 file; then every block described with one uint8 parameter (accepted by the
#     twenty blocks that take one, refused by the others) under valgrind too;
#  2. peak memory (maximum resident set, the least of three runs) of a 1,000,000-step run
#     within 5% of a short run, writing a CSV (100,000 steps) and writing an HDF5 file (20,000
#     steps).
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
# Known reports of the system's own code, not halblocks' (each explained in the file).
suppressions=--suppressions=scripts/valgrind.supp

echo "valgrind: $model, ${VALGRIND_STEPS:-2000} steps, CSV to a file"
valgrind "$suppressions" --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect "$halsim" run "$model" --steps "${VALGRIND_STEPS:-2000}" \
  --csv "$tmp/run.csv" --quiet
echo "valgrind: no errors, no leaks"

# Past two chunks of 4,096 rows and into a partial third: every byte the HDF5 writer sends to
# the disk directly must be defined.
echo "valgrind: $model, 9000 steps, HDF5 to a file"
valgrind "$suppressions" --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect "$halsim" run "$model" --steps 9000 --h5 "$tmp/run.h5" --quiet
echo "valgrind: no errors, no leaks"

echo "valgrind: describe of every block with --param uint8:1"
for block in $("$halsim" list | awk '{print $1}'); do
  status=0
  valgrind -q "$suppressions" --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    "$halsim" describe "$block" --param uint8:1 >/dev/null 2>"$tmp/describe.err" || status=$?
  if ((status == 99)); then
    cat "$tmp/describe.err" >&2
    echo "valgrind: errors or leaks in describe $block" >&2
    exit 1
  fi
done
echo "valgrind: no errors, no leaks"

peak() {  # peak resident set in KiB of a run of $1 steps, with the output options after it
  # The smallest of three runs: memory that grows with the steps shows in every run, while the
  # pages of shared libraries the kernel maps in around each fault vary from run to run by a few
  # hundred KiB (3% of a run here).
  local steps=$1 least= rss
  shift
  for _ in 1 2 3; do
    /usr/bin/time -f %M -o "$tmp/rss" "$halsim" run "$model" --steps "$steps" "$@" --quiet
    rss=$(<"$tmp/rss")
    if [[ -z $least ]] || ((rss < least)); then least=$rss; fi
  done
  echo "$least"
}
flat() {  # what, small step count, output options: the peak of 1,000,000 steps within 5% of the small run's
  local what=$1 steps=$2 small large
  shift 2
  small="$(peak "$steps" "$@")"
  large="$(peak 1000000 "$@")"
  rm -f "$tmp"/peak.*
  echo "peak memory with $what: $steps steps ${small} KiB, 1,000,000 steps ${large} KiB"
  if ((large * 100 > small * 105)); then
    echo "peak memory with $what grows with the number of steps: ${large} KiB > 105% of ${small} KiB" >&2
    exit 1
  fi
}
# The CSV's buffer is used whole once 32 MiB have gone out: the short run writes 105 MB, so both
# runs hold all of it.
flat "a CSV" 100000 --csv "$tmp/peak.csv"
# An HDF5 file holds chunks of 4,096 rows: the short run writes several, so both runs hold the
# library's state for writing them.
flat "an HDF5 file" 20000 --h5 "$tmp/peak.h5"
echo "peak memory: within 5%"
