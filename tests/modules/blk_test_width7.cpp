// Rogue module: its output is sized by the host, and only at width 7 it writes two bytes past
// the port's end.
#include "check_rogue.hpp"

namespace {

using namespace halblocks;

void sizes(HostEngine& host) { check_rogue::sizes(host, kDynamicWidth); }

void outputDims(HostEngine& host, int32_t port, const DimensionInfo& info) { host.setOutputPortDimensionInfo(port, info); }

void defaultDims(HostEngine& host) {
    const int32_t dims[1] = {1};
    DimensionInfo info;
    info.width = 1;
    info.numDims = 1;
    info.dims = dims;
    host.setOutputPortDimensionInfo(0, info);
}

void outputs(HostEngine& host) {
    check_rogue::copyInput(host);
    const StepView& view = host.stepView();
    if (view.outputWidths[0] == 7) {
        auto* out = static_cast<uint8_t*>(view.outputSignals[0]);
        out[7] = 0x7;
        out[8] = 0x7;
    }
}

constexpr abi::CallbackTable kCallbacks = [] {
    auto table = check_rogue::wellBehaved("blk_test_width7");
    table.initializeSizes = &sizes;
    table.setOutputPortDimensionInfo = &outputDims;
    table.setDefaultPortDimensionInfo = &defaultDims;
    table.outputs = &outputs;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kCallbacks)
