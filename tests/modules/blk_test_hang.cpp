// Rogue module: never returns from mdlOutputs.
#include <unistd.h>

#include "check_rogue.hpp"

namespace {

void outputs(check_rogue::HostEngine&) {
    // A single sleep ends after a second or at a handled signal, so the loop re-enters it.
    for (;;) sleep(1);
}

constexpr halblocks::abi::CallbackTable kCallbacks = [] {
    auto table = check_rogue::wellBehaved("blk_test_hang");
    // Start and terminate stay the shared no-ops.
    table.outputs = &outputs;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kCallbacks)
