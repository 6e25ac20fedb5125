// What the rogue modules of the `halsim check` tests share: a small block with one dialog
// parameter, one uint8 input and one uint8 output that keeps the host contract, so each
// module can break it in exactly one way by replacing one callback.
#pragma once

#include <cstring>

#include "halblocks/framework.hpp"

namespace check_rogue {

using namespace halblocks;

inline constexpr int32_t kOutputWidth = 2;

inline void sizes(HostEngine& host, int32_t outputWidth) {
    host.setNumDialogParams(1);
    if (host.dialogParamCount() != 1) return;
    if (!host.setNumInputPorts(1)) return;
    host.setInputPortWidth(0, 1);
    host.setInputPortDataType(0, kUint8);
    host.setInputPortDirectFeedthrough(0, true);
    if (!host.setNumOutputPorts(1)) return;
    host.setOutputPortWidth(0, outputWidth);
    host.setOutputPortDataType(0, kUint8);
    host.setNumSampleTimes(1);
}
inline void fixedSizes(HostEngine& host) { sizes(host, kOutputWidth); }

inline void sampleTimes(HostEngine& host) {
    host.setSampleTime(0, -1.0);
    host.setOffsetTime(0, 0.0);
}

// Every output element gets the input value: the whole port written, nothing past it.
inline void copyInput(HostEngine& host) {
    const StepView& view = host.stepView();
    const uint8_t value = *static_cast<const uint8_t*>(view.inputSignals[0]);
    std::memset(view.outputSignals[0], value, static_cast<size_t>(view.outputWidths[0]));
}

inline void nothing(HostEngine&) {}

constexpr abi::CallbackTable wellBehaved(const char* blockName) {
    abi::CallbackTable table;
    table.blockName = blockName;
    table.initializeSizes = &fixedSizes;
    table.initializeSampleTimes = &sampleTimes;
    table.start = &nothing;
    table.outputs = &copyInput;
    table.terminate = &nothing;
    return table;
}

}  // namespace check_rogue
