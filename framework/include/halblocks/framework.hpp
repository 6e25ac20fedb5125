// The block framework's chief header: what a block file includes.
//
// A block file defines its description (constexpr BlockDescription) and its typed wrappers,
// then ends with HALBLOCKS_MODULE(description), which makes the module's two exports.
#pragma once

#include <cstring>

#include "halblocks/block_description.hpp"
#include "halblocks/data_types.hpp"
#include "halblocks/host_engine.hpp"
#include "halblocks/module_abi.hpp"
#include "halblocks/mx_api.h"

namespace halblocks {

// ---- The generic lifecycle (cold callbacks) ----
namespace lifecycle {
void initializeSizes(const BlockDescription& block, HostEngine& host);
void checkParameters(const BlockDescription& block, HostEngine& host);
void setInputPortDataType(const BlockDescription& block, HostEngine& host, int32_t port, int32_t typeId);
void setOutputPortDataType(const BlockDescription& block, HostEngine& host, int32_t port, int32_t typeId);
void setDefaultPortDataTypes(const BlockDescription& block, HostEngine& host);
void setInputPortDimensionInfo(const BlockDescription& block, HostEngine& host, int32_t port, const DimensionInfo& info);
void setOutputPortDimensionInfo(const BlockDescription& block, HostEngine& host, int32_t port, const DimensionInfo& info);
void setDefaultPortDimensionInfo(const BlockDescription& block, HostEngine& host);
void initializeSampleTimes(const BlockDescription& block, HostEngine& host);
void setWorkWidths(const BlockDescription& block, HostEngine& host);
void start(const BlockDescription& block, HostEngine& host);
void terminate(const BlockDescription& block, HostEngine& host);

// The module's cached answer of the code-generation environment query (1: simulation target).
int32_t& simulationTargetCache();
}  // namespace lifecycle

// ---- The per-step path, specialised for each block at compile time ----
template <const BlockDescription& D>
void runOutputs(HostEngine& host) {
    if constexpr (D.outputsWrapper.call != nullptr) {
        constexpr size_t nIn = D.inputs.size();
        constexpr size_t nOut = D.outputs.size();
        const StepView& view = host.stepView();

        // One stack temporary per bus port, zeroed so that what the wrapper leaves alone is defined.
        constexpr int32_t kTempBytes = [] {
            int32_t bytes = 0;
            for (const auto& p : D.inputs) bytes += p.bus != nullptr ? (p.bus->tempSize() + 7) / 8 * 8 : 0;
            for (const auto& p : D.outputs) bytes += p.bus != nullptr ? (p.bus->tempSize() + 7) / 8 * 8 : 0;
            return bytes == 0 ? 8 : bytes;
        }();
        alignas(8) unsigned char temps[kTempBytes];
        if constexpr (D.busPortCount() > 0) std::memset(temps, 0, sizeof temps);
        const auto* table = static_cast<const BusElementEntry*>(view.userData);

        WrapperArg args[D.outputsArity()];
        size_t a = 0;
        int32_t tempAt = 0;
        int32_t entry = 0;

        // Copies one bus element between host data and the temporary, in either direction.
        auto copyBus = [&](const BusSpec& bus, unsigned char* temp, unsigned char* hostData, bool toTemp) {
            for (size_t e = 0; e < bus.elements.size(); ++e, ++entry) {
                if (table == nullptr || hostData == nullptr) continue;
                const BusElementEntry& t = table[entry];
                if (t.offset < 0 || t.size < 0 || t.size * t.count != bus.elementBytes(e)) continue;
                unsigned char* field = temp + bus.tempOffset(e);
                if (toTemp) {
                    std::memcpy(field, hostData + t.offset, static_cast<size_t>(bus.elementBytes(e)));
                } else {
                    std::memcpy(hostData + t.offset, field, static_cast<size_t>(bus.elementBytes(e)));
                }
            }
        };

        for (size_t i = 0; i < nIn; ++i) {
            const PortSpec& port = D.inputs[i];
            if (port.bus != nullptr) {
                unsigned char* temp = temps + tempAt;
                tempAt += (port.bus->tempSize() + 7) / 8 * 8;
                copyBus(*port.bus, temp, static_cast<unsigned char*>(view.inputSignals[i]), true);
                args[a++].address = temp;
            } else {
                args[a++].address = view.inputSignals[i];
            }
        }
        const int32_t firstOutputTemp = tempAt;
        for (size_t i = 0; i < nOut; ++i) {
            const PortSpec& port = D.outputs[i];
            if (port.bus != nullptr) {
                args[a++].address = temps + tempAt;
                tempAt += (port.bus->tempSize() + 7) / 8 * 8;
            } else {
                args[a++].address = view.outputSignals[i];
            }
        }
        if constexpr (D.pworkSlots > 0) args[a++].address = view.pwork;
        for (int32_t p = 0; p < D.dialogParams; ++p) {
            const mxArray* param = view.dialogParams[p];
            args[a++].address = mxGetData(param);
            args[a++].value = static_cast<int32_t>(mxGetNumberOfElements(param));
        }
        if constexpr (D.hasOutputWidthArg()) args[a++].value = view.outputWidths[0];
        if constexpr (D.hasInputWidthArg()) args[a++].value = view.inputWidths[0];

        D.outputsWrapper.call(args);

        if constexpr (D.busPortCount() > 0) {
            tempAt = firstOutputTemp;
            for (size_t i = 0; i < nOut; ++i) {
                const PortSpec& port = D.outputs[i];
                if (port.bus == nullptr) continue;
                copyBus(*port.bus, temps + tempAt, static_cast<unsigned char*>(view.outputSignals[i]), false);
                tempAt += (port.bus->tempSize() + 7) / 8 * 8;
            }
        }
    } else {
        (void)host;
    }
}

// The callback table of one block: null where the description registers nothing.
template <const BlockDescription& D>
constexpr abi::CallbackTable makeCallbackTable() {
    static_assert(D.wrappersMatch(), "a wrapper's arguments do not match the block's ports and parameters");
    static_assert(D.busPortsComplete(), "a bus port lacks its bus type or mirror name, or the block has too many");
    abi::CallbackTable table;
    table.blockName = D.name;
    table.initializeSizes = [](HostEngine& h) { lifecycle::initializeSizes(D, h); };
    if constexpr (D.dialogParams > 0) {
        table.checkParameters = [](HostEngine& h) { lifecycle::checkParameters(D, h); };
    }
    constexpr bool allTypes = D.typeCallbacks == TypeCallbacks::kAll;
    if constexpr (D.typeCallbacks != TypeCallbacks::kNone) {
        if constexpr (allTypes || !D.inputs.empty()) {
            table.setInputPortDataType = [](HostEngine& h, int32_t port, int32_t type) {
                lifecycle::setInputPortDataType(D, h, port, type);
            };
        }
        if constexpr (allTypes || !D.outputs.empty()) {
            table.setOutputPortDataType = [](HostEngine& h, int32_t port, int32_t type) {
                lifecycle::setOutputPortDataType(D, h, port, type);
            };
        }
        table.setDefaultPortDataTypes = [](HostEngine& h) { lifecycle::setDefaultPortDataTypes(D, h); };
    }
    if constexpr (D.dimensions.form != DimensionForm::kNone) {
        // Both forms read and fill input 0 and output 0.
        static_assert(!D.inputs.empty() && !D.outputs.empty(), "a dimension form needs input 0 and output 0");
        table.setInputPortDimensionInfo = [](HostEngine& h, int32_t port, const DimensionInfo& info) {
            lifecycle::setInputPortDimensionInfo(D, h, port, info);
        };
        table.setOutputPortDimensionInfo = [](HostEngine& h, int32_t port, const DimensionInfo& info) {
            lifecycle::setOutputPortDimensionInfo(D, h, port, info);
        };
        table.setDefaultPortDimensionInfo = [](HostEngine& h) { lifecycle::setDefaultPortDimensionInfo(D, h); };
    }
    table.initializeSampleTimes = [](HostEngine& h) { lifecycle::initializeSampleTimes(D, h); };
    if constexpr (D.dialogParams > 0 || D.busPortCount() > 0) {
        table.setWorkWidths = [](HostEngine& h) { lifecycle::setWorkWidths(D, h); };
    }
    if constexpr (D.registersStart) {
        table.start = [](HostEngine& h) { lifecycle::start(D, h); };
    }
    table.outputs = &runOutputs<D>;
    table.terminate = [](HostEngine& h) { lifecycle::terminate(D, h); };
    return table;
}

// The dispatcher behind mexFunction.
void dispatch(const abi::CallbackTable& table, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void reportApiVersion(uint32_t* hostRelease, uint32_t* arrayApiVersion);

}  // namespace halblocks

#define HALBLOCKS_EXPORT extern "C" __attribute__((visibility("default")))

// Makes the module's two exports for one block description.
#define HALBLOCKS_MODULE(description)                                                                  \
    namespace {                                                                                        \
    constexpr ::halblocks::abi::CallbackTable kHalblocksCallbacks =                                     \
        ::halblocks::makeCallbackTable<description>();                                                 \
    }                                                                                                  \
    HALBLOCKS_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {    \
        ::halblocks::dispatch(kHalblocksCallbacks, nlhs, plhs, nrhs, prhs);                            \
    }                                                                                                  \
    HALBLOCKS_EXPORT void mexfilerequiredapiversion(uint32_t* hostRelease, uint32_t* arrayApiVersion) { \
        ::halblocks::reportApiVersion(hostRelease, arrayApiVersion);                                   \
    }
