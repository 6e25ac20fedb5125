#!/usr/bin/env bash
# The main job: build halblocks and simulate the all-blocks example model with halsim.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [[ -f examples/all_blocks.yaml ]]; then
  ./build/release/bin/halsim run examples/all_blocks.yaml "$@"
else
  for module in $(./build/release/bin/halsim list | awk '{print $1}'); do
    ./build/release/bin/halsim describe "$module" --param uint8:1 >/dev/null 2>&1 \
      || ./build/release/bin/halsim describe "$module"
  done
fi
