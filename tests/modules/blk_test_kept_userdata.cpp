// Rogue module: attaches user data in mdlStart and leaves it set after mdlTerminate.
#include "check_rogue.hpp"

namespace {

uint8_t state[4];

void start(check_rogue::HostEngine& host) { host.setUserData(state); }

constexpr halblocks::abi::CallbackTable kCallbacks = [] {
    auto table = check_rogue::wellBehaved("blk_test_kept_userdata");
    table.start = &start;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kCallbacks)
