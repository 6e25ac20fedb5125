#!/usr/bin/env bash
# The SDK as a block author meets it: installs a built preset into an empty temporary
# prefix, then builds examples/custom_block against that prefix alone, runs its unit test
# and its model with the installed halsim, and checks what the install ships:
#   - libhalmx.so.1 exports the array API only and carries its SONAME;
#   - no installed binary holds a directory of the build machine;
#   - copies of shipped block sources, renamed, build out of tree (halblocks_add_block, and
#     by hand from halblocks.pc) and describe exactly as the shipped modules do apart from
#     their names.
# Usage: scripts/sdk_example.sh [preset]   (default release; the preset must be built)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-release}"
build="$root/build/$preset"
[[ -x "$build/bin/halsim" ]] || { echo "sdk_example: build the '$preset' preset first (cmake --build --preset $preset)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "sdk_example: FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# ---- The example, from a copy outside the source tree, against the prefix alone ----
cp -r "$root/examples/custom_block" "$work/example"
cmake -S "$work/example" -B "$work/example/build" -DCMAKE_PREFIX_PATH="$prefix" "${launcher[@]}" >/dev/null
cmake --build "$work/example/build" -j2 >/dev/null
ctest --test-dir "$work/example/build" --output-on-failure
table="$(HALBLOCKS_MODULE_PATH="$work/example/build/lib/halblocks" "$prefix/bin/halsim" run \
         "$work/example/level_meter.yaml" --buses "$work/example/level_bus.yaml")"
echo "$table"

# ---- The array library ----
lib="$prefix/lib/libhalmx.so.1"
[[ -f "$lib" ]] || fail "no $lib installed"
readelf -d "$lib" | grep -q 'SONAME.*\[libhalmx\.so\.1\]' || fail "libhalmx.so.1 has no SONAME libhalmx.so.1"
exports="$(nm -D --defined-only "$lib" | awk '{print $3}')"
[[ -n "$exports" ]] || fail "libhalmx.so.1 exports nothing"
if grep -v '^mx' <<<"$exports"; then fail "libhalmx.so.1 exports the symbols above besides the array API"; fi
for call in mxGetData mxGetNumberOfElements mxIsUint8 mxCalloc mxFree mxCreateString mxDestroyArray; do
  grep -qx "$call" <<<"$exports" || fail "libhalmx.so.1 does not export $call"
done

# ---- No path of the build machine in an installed binary ----
while IFS= read -r -d '' binary; do
  for dir in "$root" "$build"; do
    if strings -a "$binary" | grep -F -- "$dir"; then fail "$binary holds the build directory $dir"; fi
  done
done < <(find "$prefix/bin" "$prefix/lib" -type f \( -perm -u+x -o -name '*.so*' -o -name '*.a' \) -print0)

# ---- Shipped blocks, copied and renamed, build out of tree and describe alike ----
copies="$work/copies"
mkdir -p "$copies"
declare -A params=([file_access]="" [serial_command]="" [spi_record_out]="--param uint8:1")
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(copies LANGUAGES CXX)'
  echo 'find_package(halblocks CONFIG REQUIRED)'
} >"$copies/CMakeLists.txt"
for block in "${!params[@]}"; do
  source="$(find "$root/blocks" -name "$block.cpp")"
  sed "s/\"blk_$block\"/\"blk_copy_$block\"/" "$source" >"$copies/copy_$block.cpp"
  grep -q "\"blk_copy_$block\"" "$copies/copy_$block.cpp" || fail "blk_$block's name not found in $source"
  echo "halblocks_add_block(blk_copy_$block SOURCES copy_$block.cpp)" >>"$copies/CMakeLists.txt"
done
cmake -S "$copies" -B "$copies/build" -DCMAKE_PREFIX_PATH="$prefix" "${launcher[@]}" >/dev/null
cmake --build "$copies/build" -j2 >/dev/null
# Same description as the shipped block, but for the name: describe <copy> <dir> <shipped> [params...]
describesAlike() {
  local copy="$1" dir="$2" block="$3"
  shift 3
  local shipped copied
  shipped="$("$prefix/bin/halsim" describe "$block" "$@" --json)"
  copied="$(HALBLOCKS_MODULE_PATH="$dir" "$prefix/bin/halsim" describe "$copy" "$@" --json | sed "s/$copy/$block/g")"
  [[ "$shipped" == "$copied" ]] || { diff <(echo "$shipped") <(echo "$copied") >&2; fail "$copy describes unlike $block"; }
}
for block in "${!params[@]}"; do
  # shellcheck disable=SC2086
  describesAlike "blk_copy_$block" "$copies/build/lib/halblocks" "blk_$block" ${params[$block]}
done

# ---- halsim check on the out-of-tree modules ----
# shellcheck disable=SC2086
for block in "${!params[@]}"; do
  HALBLOCKS_MODULE_PATH="$copies/build/lib/halblocks" "$prefix/bin/halsim" check --only-failed \
    "blk_copy_$block" ${params[$block]}
done
if "$prefix/bin/halsim" check --help | grep -q -- '--buses'; then
  "$prefix/bin/halsim" check --only-failed "$work/example/build/lib/halblocks/blk_level_meter.so" --param uint8:5 \
    --buses "$work/example/level_bus.yaml"
else
  echo "sdk_example: halsim check takes no bus file yet, so blk_level_meter (bus type EXAMPLE_level_t) is not checked"
fi

# ---- pkg-config: a block built by hand from halblocks.pc ----
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
mkdir -p "$work/pc"
sed 's/"blk_sys_clock"/"blk_pc_clock"/' "$root/blocks/system/sys_clock.cpp" >"$work/pc/pc_clock.cpp"
# shellcheck disable=SC2046
c++ $(pkg-config --cflags halblocks) -fPIC -fvisibility=hidden -shared -o "$work/pc/blk_pc_clock.so" \
    "$work/pc/pc_clock.cpp" $(pkg-config --libs halblocks) \
    -Wl,--version-script="$(pkg-config --variable=exportmap halblocks)" -Wl,--no-undefined
describesAlike blk_pc_clock "$work/pc" blk_sys_clock --param uint8:1

# ---- A module built for another major ABI: the installed halsim refuses it in one line ----
# The module is built from a frozen copy of the headers of ABI 1 (tests/abi_v1/include), found
# before the installed ones.
mkdir -p "$work/v1"
# shellcheck disable=SC2046
c++ -I"$root/tests/abi_v1/include" $(pkg-config --cflags halblocks) -fPIC -fvisibility=hidden -shared \
    -o "$work/v1/blk_test_abi_v1.so" "$root/tests/abi_v1/blk_test_abi_v1.cpp" $(pkg-config --libs halblocks) \
    -Wl,--version-script="$(pkg-config --variable=exportmap halblocks)" -Wl,--no-undefined
abi_h="$prefix/include/halblocks/module_abi.h"
major="$(sed -n 's/^#define HALBLOCKS_MODULE_ABI_MAJOR \([0-9]*\)u$/\1/p' "$abi_h")"
minor="$(sed -n 's/^#define HALBLOCKS_MODULE_ABI_MINOR \([0-9]*\)u$/\1/p' "$abi_h")"
[[ -n "$major" && -n "$minor" ]] || fail "no module ABI version found in $abi_h"
expected="halsim: blk_test_abi_v1: built for module ABI 1.0, this host speaks $major.$minor; rebuild the module against this SDK"
status=0
refusal="$(HALBLOCKS_MODULE_PATH="$work/v1" "$prefix/bin/halsim" describe blk_test_abi_v1 2>&1 >/dev/null)" || status=$?
[[ "$status" == 2 ]] || fail "the installed halsim gave exit status $status, not 2, for a module of ABI 1.0"
[[ "$refusal" == "$expected" ]] || fail "the installed halsim said '$refusal', not '$expected'"
echo "$refusal"

echo "sdk_example: the installed SDK builds, tests and runs examples/custom_block; checks passed"
