// The block framework's chief header: what a block file includes.
//
// A block file defines its description (constexpr BlockDescription) and its typed wrappers,
// then ends with HALBLOCKS_MODULE(description), which makes the module's two exports.
#pragma once

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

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
namespace detail {

// One bus element as the step copies it: its port, its field in the temporaries, its bytes.
struct BusField {
    int32_t port = 0;        // index among the ports of its kind
    int32_t tempOffset = 0;  // byte offset in the block's temporaries
    int32_t bytes = 0;       // count x size of one value
};

// The temporaries of a block, worked out at compile time: one structure per bus port, each
// starting 8-aligned, and every element in the order of the BusElementTable (input bus ports
// first, then output bus ports; elements in element order).
template <const BlockDescription& D>
struct BusTemporaries {
    static constexpr int32_t portBytes(const PortSpec& port) {
        return port.bus == nullptr ? 0 : (port.bus->tempSize() + 7) / 8 * 8;
    }
    static constexpr int32_t kInputElements = [] {
        int32_t n = 0;
        for (const auto& p : D.inputs) n += p.bus != nullptr ? static_cast<int32_t>(p.bus->elements.size()) : 0;
        return n;
    }();
    static constexpr int32_t kElements = D.busElementCount();
    static constexpr int32_t kBytes = [] {
        int32_t bytes = 0;
        for (const auto& p : D.inputs) bytes += portBytes(p);
        for (const auto& p : D.outputs) bytes += portBytes(p);
        return bytes == 0 ? 8 : bytes;
    }();
    // Where each port's structure starts (inputs, then outputs); unused for plain ports.
    static constexpr auto kStart = [] {
        std::array<int32_t, D.inputs.size() + D.outputs.size() + 1> start{};
        int32_t at = 0;
        size_t i = 0;
        for (const auto* ports : {&D.inputs, &D.outputs}) {
            for (const auto& p : *ports) {
                start[i++] = at;
                at += portBytes(p);
            }
        }
        return start;
    }();
    static constexpr auto kFields = [] {
        std::array<BusField, kElements == 0 ? 1 : kElements> fields{};
        size_t f = 0;
        size_t i = 0;
        auto add = [&](const PortSpec& p, int32_t port) {
            for (size_t e = 0; p.bus != nullptr && e < p.bus->elements.size(); ++e) {
                fields[f++] = {port, kStart[i] + p.bus->tempOffset(e), p.bus->elementBytes(e)};
            }
            ++i;
        };
        for (size_t k = 0; k < D.inputs.size(); ++k) add(D.inputs[k], static_cast<int32_t>(k));
        for (size_t k = 0; k < D.outputs.size(); ++k) add(D.outputs[k], static_cast<int32_t>(k));
        return fields;
    }();
};

// An entry the copy may use: the host told where the element is, and its bytes fit the field.
inline bool copyable(const BusElementEntry& entry, int32_t bytes) {
    return entry.offset >= 0 && entry.size >= 0 && entry.size * entry.count == bytes;
}

// Copies elements First.. of the table, each in one piece of a size known at compile time, so
// a one-value element is a single load and store.
template <const BlockDescription& D, size_t First, bool ToTemps, size_t... I>
void copyElements(const BusElementEntry* table, void* const* signals, unsigned char* temps,
                  std::index_sequence<I...>) {
    auto copyOne = [&]<size_t N>(std::integral_constant<size_t, N>) {
        constexpr BusField field = BusTemporaries<D>::kFields[N];
        constexpr auto bytes = static_cast<size_t>(field.bytes);
        auto* data = static_cast<unsigned char*>(signals[field.port]);
        if (data == nullptr || !copyable(table[N], field.bytes)) return;
        if constexpr (ToTemps) {
            std::memcpy(temps + field.tempOffset, data + table[N].offset, bytes);
        } else {
            std::memcpy(data + table[N].offset, temps + field.tempOffset, bytes);
        }
    };
    (copyOne(std::integral_constant<size_t, First + I>{}), ...);
}

}  // namespace detail

template <const BlockDescription& D>
void runOutputs(HostEngine& host) {
    if constexpr (D.outputsWrapper.call != nullptr) {
        using Temps = detail::BusTemporaries<D>;
        constexpr size_t nIn = D.inputs.size();
        constexpr size_t nOut = D.outputs.size();
        const StepView& view = host.stepView();

        // The bus temporaries, zeroed so that what the wrapper leaves alone is defined.
        alignas(8) unsigned char temps[Temps::kBytes];
        if constexpr (Temps::kElements > 0) std::memset(temps, 0, sizeof temps);
        const auto* table = static_cast<const BusElementEntry*>(view.userData);

        // Bus inputs: each element from the host's offset into its field.
        if constexpr (Temps::kInputElements > 0) {
            if (table != nullptr) {
                detail::copyElements<D, 0, true>(table, view.inputSignals, temps,
                                                 std::make_index_sequence<Temps::kInputElements>{});
            }
        }

        WrapperArg args[D.outputsArity()];
        size_t a = 0;
        for (size_t i = 0; i < nIn; ++i) {
            args[a++].address = D.inputs[i].bus != nullptr ? temps + Temps::kStart[i] : view.inputSignals[i];
        }
        for (size_t i = 0; i < nOut; ++i) {
            args[a++].address = D.outputs[i].bus != nullptr ? temps + Temps::kStart[nIn + i] : view.outputSignals[i];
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

        // Bus outputs: each field to the host's offset.
        if constexpr (Temps::kElements > Temps::kInputElements) {
            if (table != nullptr) {
                detail::copyElements<D, Temps::kInputElements, false>(
                    table, view.outputSignals, temps,
                    std::make_index_sequence<Temps::kElements - Temps::kInputElements>{});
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
