// Rogue module: writes output element 0 from element 1, which it never wrote, so what it
// writes depends on whatever the host left in the buffer.
#include "check_rogue.hpp"

namespace {

void outputs(check_rogue::HostEngine& host) {
    const halblocks::StepView& view = host.stepView();
    auto* out = static_cast<uint8_t*>(view.outputSignals[0]);
    out[0] = static_cast<uint8_t>(*static_cast<const uint8_t*>(view.inputSignals[0]) + out[1]);
}

constexpr halblocks::abi::CallbackTable kCallbacks = [] {
    auto table = check_rogue::wellBehaved("blk_test_unwritten_read");
    table.outputs = &outputs;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kCallbacks)
