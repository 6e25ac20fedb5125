#!/usr/bin/env bash
# Builds and runs every test, in the release preset and under AddressSanitizer + UBSan, then
# builds, tests and runs the out-of-tree example block on the installed SDK.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in release asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
# The installed SDK, as a block author uses it.
bash scripts/sdk_example.sh release
# Every module found on the module path through every probe of the host contract; the standard
# blocks each with a parameter they take.
mapfile -t modules < <(build/release/bin/halsim list | cut -d' ' -f1)
build/release/bin/halsim check "${modules[@]}" --only-failed \
  --param "std_constant=int16:-1,2" --param "std_convert=char:uint16,wrap" \
  --param "std_unit_delay=double:0" --param "std_expr=char:in0 * in1 - 3"
