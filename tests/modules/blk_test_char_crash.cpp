// Rogue module: crashes in mdlInitializeSizes when its dialog parameter is a char array.
#include <csignal>

#include "check_rogue.hpp"

namespace {

void sizes(check_rogue::HostEngine& host) {
    if (host.dialogParamCount() == 1 && mxIsChar(host.dialogParam(0))) std::raise(SIGSEGV);
    check_rogue::fixedSizes(host);
}

constexpr halblocks::abi::CallbackTable kCallbacks = [] {
    auto table = check_rogue::wellBehaved("blk_test_char_crash");
    table.initializeSizes = &sizes;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kCallbacks)
