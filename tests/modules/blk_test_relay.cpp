// A test module for the simulation driver: it relays input 0 to output 0 within the step
// (so the run order can be seen in the values), leaves the width and data type of both
// open for propagation, counts its steps on output 1 and, when the first byte of its dialog
// parameter is N > 0, reports an error at its N-th step.
#include <cstring>

#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr const char* kFailure = "the relay failed on purpose";

uint8_t failStep(const HostEngine& host) {
    const mxArray* param = host.dialogParam(0);
    return param != nullptr && mxGetNumberOfElements(param) > 0 ? *static_cast<const uint8_t*>(mxGetData(param)) : 0;
}

void sizes(HostEngine& host) {
    host.setNumDialogParams(1);
    if (host.dialogParamCount() != 1) return;
    if (!host.setNumInputPorts(1)) return;
    host.setInputPortWidth(0, kDynamicWidth);
    host.setInputPortDataType(0, kDynamicType);
    host.setInputPortDirectFeedthrough(0, true);
    if (!host.setNumOutputPorts(2)) return;
    host.setOutputPortWidth(0, kDynamicWidth);
    host.setOutputPortDataType(0, kDynamicType);
    host.setOutputPortWidth(1, 1);
    host.setOutputPortDataType(1, kUint32);
    host.setNumSampleTimes(1);
    host.setNumPWork(1);
}

// Input 0 and output 0 always share width and type.  The type settled is kept in the user
// data (as a number, not an allocation) so the step knows the element size.
void setInputType(HostEngine& host, int32_t, int32_t type) {
    host.setInputPortDataType(0, type);
    host.setOutputPortDataType(0, type);
    host.setUserData(reinterpret_cast<void*>(static_cast<intptr_t>(type) + 1));
}
void setOutputType(HostEngine& host, int32_t, int32_t type) { setInputType(host, 0, type); }
void defaultTypes(HostEngine& host) { setInputType(host, 0, kDouble); }

void setInputDims(HostEngine& host, int32_t, const DimensionInfo& info) {
    host.setInputPortDimensionInfo(0, info);
    host.setOutputPortDimensionInfo(0, info);
}
void setOutputDims(HostEngine& host, int32_t, const DimensionInfo& info) { setInputDims(host, 0, info); }
void defaultDims(HostEngine& host) {
    const int32_t dims[1] = {1};
    DimensionInfo info;
    info.width = 1;
    info.numDims = 1;
    info.dims = dims;
    setInputDims(host, 0, info);
}

void sampleTimes(HostEngine& host) {
    host.setSampleTime(0, -1.0);
    host.setOffsetTime(0, 0.0);
}

void start(HostEngine& host) { host.pwork()[0] = nullptr; }

void outputs(HostEngine& host) {
    void** pwork = host.pwork();
    const auto count = reinterpret_cast<uintptr_t>(pwork[0]) + 1;
    pwork[0] = reinterpret_cast<void*>(count);
    const auto type = static_cast<int32_t>(reinterpret_cast<intptr_t>(host.userData()) - 1);
    const auto bytes = static_cast<size_t>(host.outputPortWidth(0)) * static_cast<size_t>(host.dataTypeSize(type));
    std::memcpy(host.outputPortSignal(0), host.inputPortSignal(0), bytes);
    const auto steps = static_cast<uint32_t>(count);
    std::memcpy(host.outputPortSignal(1), &steps, sizeof steps);
    if (failStep(host) != 0 && count == failStep(host)) host.setErrorStatus(kFailure);
}

void terminate(HostEngine& host) { host.setUserData(nullptr); }

constexpr abi::CallbackTable kRelayCallbacks = [] {
    abi::CallbackTable table;
    table.blockName = "blk_test_relay";
    table.initializeSizes = &sizes;
    table.setInputPortDataType = &setInputType;
    table.setOutputPortDataType = &setOutputType;
    table.setDefaultPortDataTypes = &defaultTypes;
    table.setInputPortDimensionInfo = &setInputDims;
    table.setOutputPortDimensionInfo = &setOutputDims;
    table.setDefaultPortDimensionInfo = &defaultDims;
    table.initializeSampleTimes = &sampleTimes;
    table.start = &start;
    table.outputs = &outputs;
    table.terminate = &terminate;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kRelayCallbacks)
