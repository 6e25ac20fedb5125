#!/usr/bin/env bash
# Rewrites each expected trace tests/traces/<name>.trace from the current build, after a change
# to what the blocks call or how the host writes a call.  Read the diff before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."
halsim="${HALSIM:-build/release/bin/halsim}"
for model in tests/traces/*.yaml; do
  "$halsim" run "$model" --quiet --trace-file "${model%.yaml}.trace"
done
git --no-pager diff --stat -- tests/traces
