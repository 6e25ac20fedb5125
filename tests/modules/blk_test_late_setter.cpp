// Rogue module: declares pointer work from mdlOutputs, where no declaring setter is allowed.
#include "check_rogue.hpp"

namespace {

void outputs(check_rogue::HostEngine& host) {
    check_rogue::copyInput(host);
    host.setNumPWork(1);
}

constexpr halblocks::abi::CallbackTable kCallbacks = [] {
    auto table = check_rogue::wellBehaved("blk_test_late_setter");
    table.outputs = &outputs;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kCallbacks)
