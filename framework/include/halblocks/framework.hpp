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

// One bus port as the step copies it, and its elements merged into runs of adjacent bytes.
struct BusRun {
    int32_t offset = 0;  // in the port's structure, and in the host's data when laid out alike
    int32_t bytes = 0;
};
struct BusPortCopy {
    bool input = false;
    int32_t port = 0;        // index among the ports of its kind
    int32_t firstEntry = 0;  // its first element's entry in the BusElementTable
    int32_t entries = 0;
    int32_t tempStart = 0;   // its structure's offset in the temporaries
    int32_t tempBytes = 0;   // its structure's size, rounded up to 8
    int32_t alignment = 1;   // its structure's alignment
    int32_t runCount = 0;
};

template <const BlockDescription& D>
struct BusPorts {
    static constexpr size_t kCount = static_cast<size_t>(D.busPortCount());
    static constexpr size_t kMaxElements = [] {
        size_t n = 1;
        for (const auto* kind : {&D.inputs, &D.outputs}) {
            for (const auto& p : *kind) n = p.bus != nullptr && p.bus->elements.size() > n ? p.bus->elements.size() : n;
        }
        return n;
    }();
    static constexpr auto kPorts = [] {
        std::array<BusPortCopy, kCount == 0 ? 1 : kCount> ports{};
        size_t b = 0;
        int32_t entry = 0;
        int32_t at = 0;
        auto add = [&](const PortSpec& p, bool input, int32_t index) {
            if (p.bus == nullptr) return;
            BusPortCopy c{input, index, entry, static_cast<int32_t>(p.bus->elements.size()), at,
                          (p.bus->tempSize() + 7) / 8 * 8, p.bus->tempAlignment(), 0};
            for (size_t e = 0; e < p.bus->elements.size(); ++e) {
                if (e == 0 || p.bus->tempOffset(e) != p.bus->tempOffset(e - 1) + p.bus->elementBytes(e - 1)) ++c.runCount;
            }
            ports[b++] = c;
            entry += c.entries;
        };
        for (const auto* kind : {&D.inputs, &D.outputs}) {
            for (size_t i = 0; i < kind->size(); ++i) {
                const PortSpec& p = (*kind)[i];
                add(p, kind == &D.inputs, static_cast<int32_t>(i));
                at += p.bus == nullptr ? 0 : (p.bus->tempSize() + 7) / 8 * 8;
            }
        }
        return ports;
    }();
    // The bus port index of each port (inputs, then outputs), -1 for a plain port.
    static constexpr auto kIndex = [] {
        std::array<int32_t, D.inputs.size() + D.outputs.size() + 1> index{};
        int32_t b = 0;
        size_t i = 0;
        for (const auto* kind : {&D.inputs, &D.outputs}) {
            for (const auto& p : *kind) index[i++] = p.bus != nullptr ? b++ : -1;
        }
        return index;
    }();
    static constexpr auto kRuns = [] {
        std::array<std::array<BusRun, kMaxElements>, kCount == 0 ? 1 : kCount> runs{};
        size_t b = 0;
        for (const auto* kind : {&D.inputs, &D.outputs}) {
            for (const auto& p : *kind) {
                if (p.bus == nullptr) continue;
                int32_t r = -1;
                for (size_t e = 0; e < p.bus->elements.size(); ++e) {
                    const int32_t offset = p.bus->tempOffset(e);
                    if (r < 0 || offset != runs[b][r].offset + runs[b][r].bytes) runs[b][++r] = {offset, 0};
                    runs[b][r].bytes += p.bus->elementBytes(e);
                }
                ++b;
            }
        }
        return runs;
    }();
};

// An entry the copy may use: the host told where the element is, and its bytes fit the field.
inline bool copyable(const BusElementEntry& entry, int32_t bytes) {
    return entry.offset >= 0 && entry.size >= 0 && entry.size * entry.count == bytes;
}

// Copies elements First.. of the table, each in one piece of a size known at compile time, so
// a one-value element is a single load and store.
template <const BlockDescription& D, size_t First, bool ToTemps, size_t... I>
void copyElements(const BusElementEntry* entries, void* const* signals, unsigned char* temps,
                  std::index_sequence<I...>) {
    auto copyOne = [&]<size_t N>(std::integral_constant<size_t, N>) {
        constexpr BusField field = BusTemporaries<D>::kFields[N];
        constexpr auto bytes = static_cast<size_t>(field.bytes);
        auto* data = static_cast<unsigned char*>(signals[field.port]);
        if (data == nullptr || !copyable(entries[N], field.bytes)) return;
        if constexpr (ToTemps) {
            std::memcpy(temps + field.tempOffset, data + entries[N].offset, bytes);
        } else {
            std::memcpy(data + entries[N].offset, temps + field.tempOffset, bytes);
        }
    };
    (copyOne(std::integral_constant<size_t, First + I>{}), ...);
}

// Calls fn(run) for each run of adjacent elements of bus port B, offsets fixed at compile time.
template <const BlockDescription& D, size_t B, typename Fn>
void forEachRun(Fn fn) {
    [&]<size_t... R>(std::index_sequence<R...>) {
        (fn(std::integral_constant<BusRun, BusPorts<D>::kRuns[B][R]>{}), ...);
    }(std::make_index_sequence<static_cast<size_t>(BusPorts<D>::kPorts[B].runCount)>{});
}

template <const BlockDescription& D, size_t B>
bool sameLayout(const BusElementTable* table) {
    return table != nullptr && table->sameLayout(static_cast<int32_t>(B));
}

// Bus input port B into its temporary: zeroed, then every element the host placed copied in,
// in runs when the host lays the bus out as the temporary, else element by element.
template <const BlockDescription& D, size_t B>
void fillInputTemp(const BusElementTable* table, void* const* signals, unsigned char* temps) {
    constexpr BusPortCopy port = BusPorts<D>::kPorts[B];
    unsigned char* temp = temps + port.tempStart;
    std::memset(temp, 0, static_cast<size_t>(port.tempBytes));
    const auto* data = static_cast<const unsigned char*>(signals[port.port]);
    if (table == nullptr || data == nullptr) return;
    if (sameLayout<D, B>(table)) {
        forEachRun<D, B>([&](auto run) {
            std::memcpy(temp + run.value.offset, data + run.value.offset, static_cast<size_t>(run.value.bytes));
        });
    } else {
        copyElements<D, static_cast<size_t>(port.firstEntry), true>(
            table->entries(), signals, temps, std::make_index_sequence<static_cast<size_t>(port.entries)>{});
    }
}

// Where the wrapper fills bus output port B.  When the host lays the bus out as the temporary
// (and its data is aligned for it), that is the host's data itself, its elements zeroed: the
// same bytes as a zeroed temporary copied out afterwards, without the round trip.  Otherwise
// the zeroed temporary, copied out by copyOutputTemp.
template <const BlockDescription& D, size_t B>
unsigned char* outputTarget(const BusElementTable* table, void* const* signals, unsigned char* temps, bool& inPlace) {
    constexpr BusPortCopy port = BusPorts<D>::kPorts[B];
    auto* data = static_cast<unsigned char*>(signals[port.port]);
    inPlace = sameLayout<D, B>(table) && data != nullptr &&
              reinterpret_cast<uintptr_t>(data) % static_cast<uintptr_t>(port.alignment) == 0;
    if (inPlace) {
        forEachRun<D, B>([&](auto run) { std::memset(data + run.value.offset, 0, static_cast<size_t>(run.value.bytes)); });
        return data;
    }
    unsigned char* temp = temps + port.tempStart;
    std::memset(temp, 0, static_cast<size_t>(port.tempBytes));
    return temp;
}

// Bus output port B from its temporary to every element the host placed.
template <const BlockDescription& D, size_t B>
void copyOutputTemp(const BusElementTable* table, void* const* signals, unsigned char* temps) {
    constexpr BusPortCopy port = BusPorts<D>::kPorts[B];
    auto* data = static_cast<unsigned char*>(signals[port.port]);
    if (table == nullptr || data == nullptr) return;
    if (sameLayout<D, B>(table)) {
        // The lambda reads a local, not `port`: GCC 12 fails with an internal error on a
        // constexpr local used in it once a bus has more than one run.
        const unsigned char* temp = temps + port.tempStart;
        forEachRun<D, B>([&](auto run) {
            std::memcpy(data + run.value.offset, temp + run.value.offset, static_cast<size_t>(run.value.bytes));
        });
    } else {
        copyElements<D, static_cast<size_t>(port.firstEntry), false>(
            table->entries(), signals, temps, std::make_index_sequence<static_cast<size_t>(port.entries)>{});
    }
}

// Calls fn(index constant) for every bus port.
template <const BlockDescription& D, typename Fn>
void forEachBusPort(Fn fn) {
    [&]<size_t... B>(std::index_sequence<B...>) {
        (fn(std::integral_constant<size_t, B>{}), ...);
    }(std::make_index_sequence<BusPorts<D>::kCount>{});
}

}  // namespace detail

namespace detail {

// Bit b set for every bus output port b.
template <const BlockDescription& D>
inline constexpr uint32_t kOutputBusPorts = [] {
    uint32_t bits = 0;
    for (size_t b = 0; b < BusPorts<D>::kCount; ++b) bits |= BusPorts<D>::kPorts[b].input ? 0U : 1U << b;
    return bits;
}();

// The N port addresses of a signal table, each read once, as values the compiler keeps in
// registers (a local array filled in a loop stays on the stack, stored and never read).
template <size_t N>
std::array<void*, N == 0 ? 1 : N> readAddresses(void* const* signals) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return std::array<void*, N == 0 ? 1 : N>{signals[I]...};
    }(std::make_index_sequence<N>{});
}

// The Outputs wrapper's arguments after its port addresses (`a` of them filled).
template <const BlockDescription& D>
void fillTrailingArgs(const StepView& view, WrapperArg* args, size_t a) {
    if constexpr (D.pworkSlots > 0) args[a++].address = view.pwork;
    for (int32_t p = 0; p < D.dialogParams; ++p) {
        args[a++].address = view.dialogParamData[p];
        args[a++].value = view.dialogParamCounts[p];
    }
    if constexpr (D.hasOutputWidthArg()) args[a++].value = view.outputWidths[0];
    if constexpr (D.hasInputWidthArg()) args[a++].value = view.inputWidths[0];
}

// Any step of a block with bus ports: each port as its layout and data allow.
template <const BlockDescription& D>
[[gnu::noinline]] void busOutputsInGeneral(const StepView& view) {
    using Temps = BusTemporaries<D>;
    using Bus = BusPorts<D>;
    constexpr size_t nIn = D.inputs.size();
    constexpr size_t nOut = D.outputs.size();

    // The bus temporaries, zeroed so that what the wrapper leaves alone is defined.
    alignas(8) unsigned char temps[Temps::kBytes];
    unsigned char* busData[Bus::kCount == 0 ? 1 : Bus::kCount];
    bool inPlace[Bus::kCount == 0 ? 1 : Bus::kCount] = {};
    const auto* table = static_cast<const BusElementTable*>(view.userData);
    forEachBusPort<D>([&](auto b) {
        constexpr size_t B = decltype(b)::value;
        if constexpr (Bus::kPorts[B].input) {
            fillInputTemp<D, B>(table, view.inputSignals, temps);
            busData[B] = temps + Bus::kPorts[B].tempStart;
        } else {
            busData[B] = outputTarget<D, B>(table, view.outputSignals, temps, inPlace[B]);
        }
    });

    WrapperArg args[D.outputsArity()];
    size_t a = 0;
    for (size_t i = 0; i < nIn; ++i) {
        args[a++].address = D.inputs[i].bus != nullptr ? busData[Bus::kIndex[i]] : view.inputSignals[i];
    }
    for (size_t i = 0; i < nOut; ++i) {
        args[a++].address = D.outputs[i].bus != nullptr ? busData[Bus::kIndex[nIn + i]] : view.outputSignals[i];
    }
    fillTrailingArgs<D>(view, args, a);

    D.outputsWrapper.call(args);

    // Bus outputs filled in a temporary: each field to the host's offset.
    forEachBusPort<D>([&](auto b) {
        constexpr size_t B = decltype(b)::value;
        if constexpr (!Bus::kPorts[B].input) {
            if (!inPlace[B]) copyOutputTemp<D, B>(table, view.outputSignals, temps);
        }
    });
}

}  // namespace detail

// Starts a cache line: a step of a few instructions then runs from as few fetch lines as it can,
// whatever else the module holds before it.
template <const BlockDescription& D>
[[gnu::aligned(64)]] void runOutputs(HostEngine& host) {
    if constexpr (D.typed != nullptr) {
        const StepView& view = host.stepView();
        const auto* context = static_cast<const TypedContext*>(view.userData);
        if (context != nullptr) D.typed->outputs(*context, view.inputSignals, view.outputSignals[0]);
    } else if constexpr (D.outputsWrapper.call != nullptr && detail::BusPorts<D>::kCount > 0) {
        using Temps = detail::BusTemporaries<D>;
        using Bus = detail::BusPorts<D>;
        constexpr size_t nIn = D.inputs.size();
        constexpr size_t nOut = D.outputs.size();
        const StepView& view = host.stepView();

        // The common step: the host lays every bus output port out as its temporary and placed
        // each one's data aligned for it.  Bus inputs take any layout here, filled as the general
        // step fills them: when the wrapper never reads one, its temporary is dead and its checks
        // and copies go with it.  Every address is read before the first store: the zeroing and
        // copies go through bytes, which the compiler must assume may overwrite the host's tables
        // and would otherwise read again after each one.
        const auto* table = static_cast<const BusElementTable*>(view.userData);
        constexpr uint32_t kOutputs = detail::kOutputBusPorts<D>;
        if constexpr (kOutputs != 0) {
            if (table == nullptr || (table->sameLayoutPorts & kOutputs) != kOutputs) [[unlikely]] {
                detail::busOutputsInGeneral<D>(view);
                return;
            }
        }
        const auto inputData = detail::readAddresses<nIn>(view.inputSignals);
        const auto outputData = detail::readAddresses<nOut>(view.outputSignals);
        // Every bus output's address neither null nor misaligned.
        const bool placed = [&]<size_t... I>(std::index_sequence<I...>) {
            auto check = [&]<size_t K>(std::integral_constant<size_t, K>) {
                if constexpr (D.outputs[K].bus != nullptr) {
                    constexpr auto alignment = static_cast<uintptr_t>(Bus::kPorts[Bus::kIndex[nIn + K]].alignment);
                    const auto at = reinterpret_cast<uintptr_t>(outputData[K]);
                    return at != 0 && (at & (alignment - 1)) == 0;
                } else {
                    return true;
                }
            };
            return (check(std::integral_constant<size_t, I>{}) && ...);
        }(std::make_index_sequence<nOut>{});
        if (!placed) [[unlikely]] {
            detail::busOutputsInGeneral<D>(view);
            return;
        }
        WrapperArg args[D.outputsArity()];
        detail::fillTrailingArgs<D>(view, args, nIn + nOut);

        // Zeroed temporaries of the inputs with the host's data copied in; the outputs' runs
        // zeroed in place (the same bytes as a zeroed temporary copied out).
        alignas(8) unsigned char temps[Temps::kBytes];
        detail::forEachBusPort<D>([&](auto b) {
            constexpr size_t B = decltype(b)::value;
            constexpr detail::BusPortCopy port = Bus::kPorts[B];
            if constexpr (port.input) {
                unsigned char* temp = temps + port.tempStart;
                const auto* data = static_cast<const unsigned char*>(inputData[port.port]);
                std::memset(temp, 0, static_cast<size_t>(port.tempBytes));
                if (table == nullptr || data == nullptr) [[unlikely]] return;
                if (table->sameLayout(static_cast<int32_t>(B))) [[likely]] {
                    detail::forEachRun<D, B>([&](auto run) {
                        std::memcpy(temp + run.value.offset, data + run.value.offset,
                                    static_cast<size_t>(run.value.bytes));
                    });
                } else {
                    detail::copyElements<D, static_cast<size_t>(port.firstEntry), true>(
                        table->entries(), inputData.data(), temps, std::make_index_sequence<static_cast<size_t>(port.entries)>{});
                }
            } else {
                auto* data = static_cast<unsigned char*>(outputData[port.port]);
                detail::forEachRun<D, B>(
                    [&](auto run) { std::memset(data + run.value.offset, 0, static_cast<size_t>(run.value.bytes)); });
            }
        });
        for (size_t i = 0; i < nIn; ++i) {
            args[i].address = D.inputs[i].bus != nullptr ? temps + Bus::kPorts[Bus::kIndex[i]].tempStart : inputData[i];
        }
        for (size_t i = 0; i < nOut; ++i) args[nIn + i].address = outputData[i];
        D.outputsWrapper.call(args);
    } else if constexpr (D.outputsWrapper.call != nullptr) {
        constexpr size_t nIn = D.inputs.size();
        constexpr size_t nOut = D.outputs.size();
        const StepView& view = host.stepView();
        WrapperArg args[D.outputsArity()];
        for (size_t i = 0; i < nIn; ++i) args[i].address = view.inputSignals[i];
        for (size_t i = 0; i < nOut; ++i) args[nIn + i].address = view.outputSignals[i];
        detail::fillTrailingArgs<D>(view, args, nIn + nOut);
        D.outputsWrapper.call(args);
    } else {
        (void)host;
    }
}

template <const BlockDescription& D>
void runUpdate(HostEngine& host) {
    const StepView& view = host.stepView();
    const auto* context = static_cast<const TypedContext*>(view.userData);
    if (context != nullptr) D.typed->update(*context, view.inputSignals);
}

// The reference texts of one block as plain data for the host.
template <const BlockDescription& D>
struct ReferenceTexts {
    static constexpr std::array<const char*, D.inputs.size() + 1> kInputs = [] {
        std::array<const char*, D.inputs.size() + 1> texts{};
        for (size_t i = 0; i < D.inputs.size(); ++i) texts[i] = D.inputs[i].about;
        return texts;
    }();
    static constexpr std::array<const char*, D.outputs.size() + 1> kOutputs = [] {
        std::array<const char*, D.outputs.size() + 1> texts{};
        for (size_t i = 0; i < D.outputs.size(); ++i) texts[i] = D.outputs[i].about;
        return texts;
    }();
    static constexpr abi::BlockTexts kTexts = [] {
        abi::BlockTexts t;
        t.summary = D.reference.summary;
        t.parameter = D.dialogParams > 0 ? D.reference.parameter : "";
        t.simulation = D.reference.simulation;
        t.example = D.reference.example;
        t.inputCount = static_cast<int32_t>(D.inputs.size());
        t.inputs = kInputs.data();
        t.outputCount = static_cast<int32_t>(D.outputs.size());
        t.outputs = kOutputs.data();
        return t;
    }();
};

// The callback table of one block: null where the description registers nothing.
template <const BlockDescription& D>
constexpr abi::CallbackTable makeCallbackTable() {
    // The Start wrapper's arguments and the single run-time parameter name are sized for one.
    static_assert(D.dialogParams == 0 || D.dialogParams == 1, "a block takes no dialog parameter or exactly one");
    // A wrapper takes exactly what the description hands it (see BlockDescription::outputsArg);
    // where it does not, the compiler shows the index of the first argument that does not fit.
    constexpr int32_t outputsArgument = D.outputsWrapperMismatch();
    static_assert(outputsArgument == -1,
                  "the Outputs wrapper's argument at this index does not fit the block's ports and parameters");
    constexpr int32_t startArgument = D.startWrapperMismatch();
    static_assert(startArgument == -1,
                  "the Start wrapper's argument at this index does not fit the block's pointer work and parameters");
    static_assert(D.busPortsComplete(), "a bus port lacks its bus type or mirror name, or the block has too many");
    abi::CallbackTable table;
    table.blockName = D.name;
    table.initializeSizes = [](HostEngine& h) { lifecycle::initializeSizes(D, h); };
    if constexpr (D.dialogParams > 0) {
        table.checkParameters = [](HostEngine& h) { lifecycle::checkParameters(D, h); };
    }
    static_assert(D.typed == nullptr || D.dialogParams == 1, "a typed block takes its shape from one parameter");
    table.texts = &ReferenceTexts<D>::kTexts;
    constexpr bool allTypes = D.typeCallbacks == TypeCallbacks::kAll || D.typed != nullptr;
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
    if constexpr (D.dimensions.form != DimensionForm::kNone || D.typed != nullptr) {
        // Both forms read and fill input 0 and output 0.
        static_assert(D.typed != nullptr || (!D.inputs.empty() && !D.outputs.empty()),
                      "a dimension form needs input 0 and output 0");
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
    if constexpr (D.typed != nullptr && D.typed->update != nullptr) table.update = &runUpdate<D>;
    table.terminate = [](HostEngine& h) { lifecycle::terminate(D, h); };
    return table;
}

// The dispatcher behind mexFunction.
void dispatch(const abi::CallbackTable& table, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void reportApiVersion(uint32_t* hostRelease, uint32_t* arrayApiVersion);

}  // namespace halblocks

#define HALBLOCKS_EXPORT extern "C" __attribute__((visibility("default")))

// Makes the module's two exports over a callback table.
#define HALBLOCKS_MODULE_EXPORTS(callbacks)                                                            \
    HALBLOCKS_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {    \
        ::halblocks::dispatch(callbacks, nlhs, plhs, nrhs, prhs);                                      \
    }                                                                                                  \
    HALBLOCKS_EXPORT void mexfilerequiredapiversion(uint32_t* hostRelease, uint32_t* arrayApiVersion) { \
        ::halblocks::reportApiVersion(hostRelease, arrayApiVersion);                                   \
    }

// Makes the module's two exports for one block description.
#define HALBLOCKS_MODULE(description)                                                                  \
    namespace {                                                                                        \
    constexpr ::halblocks::abi::CallbackTable kHalblocksCallbacks =                                     \
        ::halblocks::makeCallbackTable<description>();                                                 \
    }                                                                                                  \
    HALBLOCKS_MODULE_EXPORTS(kHalblocksCallbacks)
