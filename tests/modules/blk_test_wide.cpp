// A test module whose one output is as wide as its dialog parameter says (a number), of the
// bus type blk_test_wide_t when a bus file defines it, else uint8: so a test can have a block
// itself declare a port wider or larger than a port may hold, which no width in a model or on
// the command line can ask for.
#include <cstring>

#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void sizes(HostEngine& host) {
    host.setNumDialogParams(1);
    if (host.dialogParamCount() != 1) return;
    const mxArray* param = host.dialogParam(0);
    const double width = param != nullptr && mxGetNumberOfElements(param) == 1 ? mxGetScalar(param) : 1.0;
    if (!host.setNumInputPorts(0)) return;
    if (!host.setNumOutputPorts(1)) return;
    host.setOutputPortWidth(0, static_cast<int32_t>(width));
    const int32_t bus = host.dataTypeId("blk_test_wide_t");
    host.setOutputPortDataType(0, bus >= 0 ? bus : kUint8);
    host.setNumSampleTimes(1);
}

void sampleTimes(HostEngine& host) {
    host.setSampleTime(0, -1.0);
    host.setOffsetTime(0, 0.0);
}

void outputs(HostEngine& host) {
    const int32_t type = host.outputPortDataType(0);
    const auto bytes = static_cast<size_t>(host.outputPortWidth(0)) * static_cast<size_t>(host.dataTypeSize(type));
    std::memset(host.outputPortSignal(0), 0x5a, bytes);
}

void nothing(HostEngine&) {}

constexpr abi::CallbackTable kWideCallbacks = [] {
    abi::CallbackTable table;
    table.blockName = "blk_test_wide";
    table.initializeSizes = &sizes;
    table.initializeSampleTimes = &sampleTimes;
    table.start = &nothing;
    table.outputs = &outputs;
    table.terminate = &nothing;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kWideCallbacks)
