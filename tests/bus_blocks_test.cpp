// The nine bus blocks through the real modules and host: element tables, element copies at the
// host's offsets, status values, the table's life, the environment modes and the shared cache.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "../blocks/fieldbus/can_message_bus.hpp"
#include "halblocks/data_types.hpp"
#include "halblocks/framework.hpp"
#include "host_fixture.hpp"

using namespace halblocks_test;
using halblocks::BusElementEntry;
using halblocks::BusElementTable;
using halhost::BusRegistry;
using halhost::BusType;
using halhost::EnvironmentAnswer;
using halhost::HostSettings;
using halhost::Instance;

namespace {

struct BusBlock {
    const char* name;
    std::vector<std::string> buses;  // bus types of its bus ports, inputs first
    std::vector<std::string> mirrors;
    int32_t statusPort;
    std::optional<int32_t> status;  // none: the block never writes it
    int32_t tableEntries;
};

const std::vector<BusBlock>& busBlocks() {
    static const std::vector<BusBlock> blocks = {
        {"blk_imu6", {"HAL_acc_SI_t", "HAL_gyro_SI_t"}, {"accBUS", "gyroBUS"}, 2, -1, 18},
        {"blk_mag3", {"HAL_magn_mG_t"}, {"magnBUS"}, 1, -1, 4},
        {"blk_baro", {"blk_baro_SI_t"}, {"presBUS"}, 1, -1, 3},
        {"blk_gnss", {"blk_gnss_SI_t"}, {"gpsBUS"}, 1, -1, 21},
        {"blk_nav_solution", {"blk_nav_solution_SI_t"}, {"insBUS"}, 1, -1, 13},
        {"blk_can_rx", {"CAN_MESSAGE_BUS"}, {"msgBUS"}, 1, std::nullopt, 7},
        {"blk_can_tx", {"CAN_MESSAGE_BUS"}, {"msgBUS"}, 0, 0, 7},
        {"blk_sbus_rx", {"blk_sbus_rx_t"}, {"sbusBUS"}, 1, -1, 4},
        {"blk_led_color", {"HAL_led_color_t"}, {"colorBUS"}, 0, -1, 3},
    };
    return blocks;
}

// The shipped bus types, those that `gapped` accepts laid out again with gaps before every
// element (two bytes more for each later bus), so no element sits where the natural-alignment
// temporary has it; the rest as shipped.
BusRegistry busesGapped(bool (*gapped)(const BusType&)) {
    std::string yaml = "buses:\n";
    int32_t gap = 2;
    for (const BusType& bus : shippedBuses().types()) {
        const bool gaps = gapped(bus);
        yaml += fmt::format("  - name: {}\n{}    elements:\n", bus.name, gaps ? "    alignment: 1\n" : "");
        int32_t end = 0;
        for (const auto& e : bus.elements) {
            const int32_t offset = gaps ? end + gap : e.offset;
            yaml += fmt::format("      - {{name: {}, type: {}, count: {}, offset: {}}}\n", e.name,
                                halblocks::kBuiltinTypeNames[e.type], e.count, offset);
            end = offset + halblocks::builtinTypeSize(e.type) * e.count;
        }
        gap += 2;
    }
    BusRegistry r;
    r.addDefinitions(yaml, "gapped test buses");
    return r;
}
const BusRegistry& gappedBuses() {
    static const BusRegistry registry = busesGapped([](const BusType&) { return true; });
    return registry;
}

struct Layout {
    const char* name;
    const BusRegistry& (*buses)();
    bool asTemporaries;  // every element where the block's temporary has it
};
const Layout kLayouts[] = {{"natural", &shippedBuses, true}, {"gapped", &gappedBuses, false}};

// Bus types of an instance's bus ports in port order, inputs first (the table's order).
std::vector<const BusType*> busPorts(const Instance& instance, bool inputs, bool outputs) {
    const auto& record = instance.record();
    std::vector<const BusType*> found;
    if (inputs) {
        for (const auto& p : record.inputs()) {
            if (const BusType* bus = record.buses().byId(p.type)) found.push_back(bus);
        }
    }
    if (outputs) {
        for (const auto& p : record.outputs()) {
            if (const BusType* bus = record.buses().byId(p.type)) found.push_back(bus);
        }
    }
    return found;
}

bool insideElement(const BusType& bus, int32_t byte) {
    return std::any_of(bus.elements.begin(), bus.elements.end(), [&](const halhost::BusElement& e) {
        return byte >= e.offset && byte < e.offset + halblocks::builtinTypeSize(e.type) * e.count;
    });
}

// Every element byte of each bus input numbered (its offset + 1), every gap 0x55.
void numberInputElements(Instance& instance, const std::vector<const BusType*>& inputs) {
    for (size_t port = 0; port < inputs.size(); ++port) {
        const BusType& bus = *inputs[port];
        auto* in = inputData<uint8_t>(instance, static_cast<int32_t>(port));
        for (int32_t b = 0; b < bus.size; ++b) in[b] = insideElement(bus, b) ? static_cast<uint8_t>(b + 1) : 0x55;
    }
}

std::vector<std::string> params(const char* block) {
    return std::string(block) == "blk_test_bus_echo" ? std::vector<std::string>{} : std::vector<std::string>{"uint8:1"};
}

bool logHas(const Instance& instance, std::string_view text) {
    const auto& log = instance.record().declarationLog();
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace

TEST(BusBlocks, ElementTableFollowsHostLayoutAndIsFreedOnce) {
    for (const Layout& layout : kLayouts) {
        for (const BusBlock& block : busBlocks()) {
            SCOPED_TRACE(fmt::format("{} with {} layout", block.name, layout.name));
            auto instance = makeInstance(block.name, params(block.name), {}, &layout.buses());
            const size_t allocationsBefore = halblocks::testing::liveAllocations();
            ASSERT_TRUE(instance->prepareAndStart()) << instance->record().errorText();
            EXPECT_EQ(halblocks::testing::liveAllocations(), allocationsBefore + 1);

            const auto* table = static_cast<const BusElementTable*>(instance->record().userData());
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(table->entryCount, block.tableEntries);
            const uint32_t everyBusPort = (1U << block.buses.size()) - 1;
            EXPECT_EQ(table->sameLayoutPorts, layout.asTemporaries ? everyBusPort : 0U);
            const BusElementEntry* entries = table->entries();
            int32_t entry = 0;
            std::vector<std::string> names;
            for (const BusType* bus : busPorts(*instance, true, true)) {
                names.push_back(bus->name);
                for (const auto& e : bus->elements) {
                    EXPECT_EQ(entries[entry].offset, e.offset) << "entry " << entry;
                    EXPECT_EQ(entries[entry].size, halblocks::builtinTypeSize(e.type)) << "entry " << entry;
                    EXPECT_EQ(entries[entry].count, e.count) << "entry " << entry;
                    ++entry;
                }
            }
            EXPECT_EQ(names, block.buses);
            EXPECT_EQ(entry, block.tableEntries);

            EXPECT_TRUE(instance->terminate());
            EXPECT_EQ(instance->record().userData(), nullptr);
            EXPECT_EQ(halblocks::testing::liveAllocations(), allocationsBefore);
            EXPECT_TRUE(instance->record().breaches().empty()) << instance->record().breaches().front();
        }
    }
}

// No wrapper of these blocks sets a bus element, so the zeroed temporary is what reaches the
// host: exactly the element bytes at the host's offsets become 0, every gap keeps its filler.
TEST(BusBlocks, OutputElementsLandAtHostOffsetsOnly) {
    for (const Layout& layout : kLayouts) {
        for (const BusBlock& block : busBlocks()) {
            auto instance = makeInstance(block.name, params(block.name), {}, &layout.buses());
            ASSERT_TRUE(instance->prepareAndStart());
            int32_t port = 0;
            for (const auto& p : instance->record().outputs()) {
                const BusType* bus = instance->record().buses().byId(p.type);
                if (bus != nullptr) {
                    SCOPED_TRACE(fmt::format("{} output {} with {} layout", block.name, port, layout.name));
                    auto* data = outputData<uint8_t>(*instance, port);
                    std::memset(data, 0xAA, static_cast<size_t>(bus->size));
                    instance->outputs();
                    for (int32_t b = 0; b < bus->size; ++b) {
                        EXPECT_EQ(data[b], insideElement(*bus, b) ? 0x00 : 0xAA) << "byte " << b;
                    }
                }
                ++port;
            }
            EXPECT_TRUE(instance->terminate());
        }
    }
}

// The echo module hands its inputs to its outputs through the temporaries, so what comes out
// shows that each input element was read at the host's offset, whole, and written back whole.
TEST(BusBlocks, InputElementsAreReadAtHostOffsetsWhole) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        auto echo = makeInstance("blk_test_bus_echo", {}, {}, &layout.buses());
        ASSERT_TRUE(echo->prepareAndStart()) << echo->record().errorText();
        const auto inputs = busPorts(*echo, true, false);
        ASSERT_EQ(inputs.size(), 2u);
        numberInputElements(*echo, inputs);
        for (int32_t port = 0; port < 2; ++port) {
            std::memset(outputData<uint8_t>(*echo, port), 0xAA, static_cast<size_t>(inputs[static_cast<size_t>(port)]->size));
        }
        echo->outputs();
        for (int32_t port = 0; port < 2; ++port) {
            const BusType& bus = *inputs[static_cast<size_t>(port)];
            const auto* out = outputData<uint8_t>(*echo, port);
            for (int32_t b = 0; b < bus.size; ++b) {
                EXPECT_EQ(out[b], insideElement(bus, b) ? b + 1 : 0xAA) << bus.name << " byte " << b;
            }
        }
        // The multi-value elements, named: CAN data (8 x uint8) and SBUS channels (18 x uint16).
        const auto& can = inputs[0]->elements[6];
        const auto& channels = inputs[1]->elements[0];
        EXPECT_EQ(can.count, 8);
        EXPECT_EQ(channels.count, 18);
        EXPECT_EQ(std::memcmp(outputData<uint8_t>(*echo, 0) + can.offset, inputData<uint8_t>(*echo, 0) + can.offset, 8), 0);
        EXPECT_EQ(std::memcmp(outputData<uint8_t>(*echo, 1) + channels.offset,
                              inputData<uint8_t>(*echo, 1) + channels.offset, 36),
                  0);
        EXPECT_TRUE(echo->terminate());
        EXPECT_TRUE(echo->record().breaches().empty());
    }
}

// A host may place a bus output's data off the bus's alignment (this one never does, so the
// test moves the address the step reads): the framework then fills the output through its
// temporary and copies it out, and the same bytes arrive as in place, every gap kept.  A null
// address gets nothing, and the block's other outputs are written as before.
TEST(BusBlocks, AMisalignedOrNullBusOutputIsHandled) {
    auto echo = makeInstance("blk_test_bus_echo", {}, {}, &shippedBuses());
    ASSERT_TRUE(echo->prepareAndStart()) << echo->record().errorText();
    const auto inputs = busPorts(*echo, true, false);
    ASSERT_EQ(inputs.size(), 2u);
    numberInputElements(*echo, inputs);
    echo->outputs();  // in place: the reference
    // One step with the address the step reads for output `port` moved to `at`, then put back.
    auto** addresses = const_cast<void**>(echo->record().stepView().outputSignals);
    auto outputsWith = [&](int32_t port, void* at) {
        void* const placed = addresses[port];
        addresses[port] = at;
        echo->outputs();
        addresses[port] = placed;
    };
    for (int32_t port = 0; port < 2; ++port) {
        const BusType& bus = *inputs[static_cast<size_t>(port)];
        SCOPED_TRACE(bus.name);
        const auto size = static_cast<size_t>(bus.size);
        alignas(64) std::array<uint8_t, 256> moved;
        ASSERT_LE(size + 2, moved.size());
        std::memset(moved.data(), 0xAA, moved.size());
        outputsWith(port, moved.data() + 1);
        const auto* reference = outputData<uint8_t>(*echo, port);
        for (size_t b = 0; b < size; ++b) {
            EXPECT_EQ(moved[1 + b], insideElement(bus, static_cast<int32_t>(b)) ? reference[b] : 0xAA) << "byte " << b;
        }
        EXPECT_EQ(moved[0], 0xAA);
        EXPECT_EQ(moved[1 + size], 0xAA);
    }
    // A null address: the step writes nothing for that port, and the other one as before.
    for (int32_t port = 0; port < 2; ++port) {
        const int32_t other = 1 - port;
        const BusType& bus = *inputs[static_cast<size_t>(other)];
        SCOPED_TRACE(std::string("null ") + inputs[static_cast<size_t>(port)]->name);
        auto* written = outputData<uint8_t>(*echo, other);
        const std::vector<uint8_t> reference(written, written + bus.size);
        std::memset(written, 0xAA, static_cast<size_t>(bus.size));
        outputsWith(port, nullptr);
        for (int32_t b = 0; b < bus.size; ++b) {
            EXPECT_EQ(written[b], insideElement(bus, b) ? reference[static_cast<size_t>(b)] : 0xAA) << "byte " << b;
        }
    }
    EXPECT_TRUE(echo->terminate());
    EXPECT_TRUE(echo->record().breaches().empty());
}

// A bus input laid out otherwise than its temporary beside a bus output laid out as its own, and
// the other way round: the wrapper sees the input's elements read at the host's offsets in a
// zeroed temporary, and its bus output lands at the host's offsets, whichever is gapped.
TEST(BusBlocks, InputAndOutputBusesLaidOutApart) {
    static const BusRegistry canGapped = busesGapped([](const BusType& b) { return b.name == "CAN_MESSAGE_BUS"; });
    static const BusRegistry sbusGapped = busesGapped([](const BusType& b) { return b.name == "blk_sbus_rx_t"; });
    const struct {
        const char* name;
        const BusRegistry& buses;
        uint32_t sameLayoutPorts;  // bit 0 the CAN input, bit 1 the SBUS output
    } layouts[] = {{"natural", shippedBuses(), 3U}, {"CAN gapped", canGapped, 2U},
                   {"SBUS gapped", sbusGapped, 1U}, {"both gapped", gappedBuses(), 0U}};
    const halblocks::BusSpec& can = halblocks::fieldbus::kCanMessageBus;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        auto reader = makeInstance("blk_test_bus_reader", {}, {}, &layout.buses);
        ASSERT_TRUE(reader->prepareAndStart()) << reader->record().errorText();
        const auto* table = static_cast<const BusElementTable*>(reader->record().userData());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->sameLayoutPorts, layout.sameLayoutPorts);
        const auto buses = busPorts(*reader, true, true);
        ASSERT_EQ(buses.size(), 2u);
        const BusType& canBus = *buses[0];
        const BusType& sbusBus = *buses[1];

        auto* in = inputData<uint8_t>(*reader, 0);
        for (int32_t b = 0; b < canBus.size; ++b) in[b] = insideElement(canBus, b) ? static_cast<uint8_t>(b + 1) : 0x55;
        auto* bytes = outputData<uint8_t>(*reader, 0);
        auto* sbus = outputData<uint8_t>(*reader, 1);
        for (int step = 0; step < 2; ++step) {
            std::memset(bytes, 0xAA, static_cast<size_t>(can.tempSize()));
            std::memset(sbus, 0xAA, static_cast<size_t>(sbusBus.size));
            reader->outputs();
            // The temporary: each element's bytes from the host's offset, zeros between them.
            std::vector<uint8_t> expected(static_cast<size_t>(can.tempSize()), 0);
            for (size_t e = 0; e < can.elements.size(); ++e) {
                std::memcpy(expected.data() + can.tempOffset(e), in + canBus.elements[e].offset,
                            static_cast<size_t>(can.elementBytes(e)));
            }
            for (int32_t b = 0; b < can.tempSize(); ++b) {
                EXPECT_EQ(bytes[b], expected[static_cast<size_t>(b)]) << "temporary byte " << b << ", step " << step;
            }
            // The SBUS output: field2 the id's low byte, every other element 0, every gap kept.
            const int32_t idLow = in[canBus.elements[4].offset];
            const int32_t field2 = sbusBus.elements[1].offset;
            for (int32_t b = 0; b < sbusBus.size; ++b) {
                EXPECT_EQ(sbus[b], b == field2 ? idLow : insideElement(sbusBus, b) ? 0x00 : 0xAA)
                    << "SBUS byte " << b << ", step " << step;
            }
        }
        EXPECT_TRUE(reader->terminate());
        EXPECT_TRUE(reader->record().breaches().empty());
    }
}

// The status output at every step, whatever the parameter and whatever arrives on a bus input
// (all-zero, all-ones, mixed).  CAN receive never writes it.
TEST(BusBlocks, StatusAtEveryStep) {
    constexpr int32_t kHostValue = 0x5A5A5A5A;
    constexpr uint8_t kInputFill[] = {0x00, 0xFF, 0x3C, 0x00};
    for (const char* param : {"uint8:1", "uint8:7,8,9,10"}) {
        for (const BusBlock& block : busBlocks()) {
            SCOPED_TRACE(fmt::format("{} with {}", block.name, param));
            auto instance = makeInstance(block.name, {param});
            ASSERT_TRUE(instance->prepareAndStart());
            const auto inputBuses = busPorts(*instance, true, false);
            outputData<int32_t>(*instance, block.statusPort)[0] = kHostValue;
            for (const uint8_t fill : kInputFill) {
                if (!inputBuses.empty()) {
                    std::memset(inputData<uint8_t>(*instance, 0), fill, static_cast<size_t>(inputBuses[0]->size));
                }
                instance->outputs();
                EXPECT_EQ(output<int32_t>(*instance, block.statusPort), block.status.value_or(kHostValue));
            }
            EXPECT_TRUE(instance->terminate());
        }
    }
}

// A table that cannot be allocated: the message, no table, nothing held, nothing freed twice.
TEST(BusBlocks, TableAllocationFailure) {
    for (const BusBlock& block : busBlocks()) {
        SCOPED_TRACE(block.name);
        auto instance = makeInstance(block.name, {"uint8:1"});
        ASSERT_TRUE(instance->prepare());
        const size_t allocationsBefore = halblocks::testing::liveAllocations();
        halblocks::testing::failNextAllocations(1);
        EXPECT_FALSE(instance->start());
        halblocks::testing::failNextAllocations(0);
        EXPECT_EQ(instance->record().errorText(), "Memory allocation failure");
        EXPECT_EQ(instance->record().userData(), nullptr);
        EXPECT_EQ(halblocks::testing::liveAllocations(), allocationsBefore);
        instance->record().clearError();
        EXPECT_TRUE(instance->terminate());
        EXPECT_EQ(halblocks::testing::liveAllocations(), allocationsBefore);
        EXPECT_TRUE(instance->record().breaches().empty()) << instance->record().breaches().front();
    }
}

TEST(BusBlocks, SizesOnlyCallDeclaresPortsAndMirrorsWithoutBusTypes) {
    HostSettings sizesOnly;
    sizesOnly.simulationMode = 1;
    for (const BusBlock& block : busBlocks()) {
        SCOPED_TRACE(block.name);
        auto instance = makeInstance(block.name, {"uint8:1"}, sizesOnly);
        ASSERT_TRUE(instance->initializeSizes());
        EXPECT_FALSE(logHas(*instance, "registerTypeFromNamedObject"));
        EXPECT_FALSE(logHas(*instance, "setDWorkDataType"));
        const auto& record = instance->record();
        size_t busPortCount = 0;
        for (const auto* ports : {&record.inputs(), &record.outputs()}) {
            for (const auto& p : *ports) {
                if (!p.busAsStruct) continue;
                ++busPortCount;
                EXPECT_EQ(p.type, halblocks::kDynamicType);
                EXPECT_EQ(p.width, 1);
                // Only a bus output names its bus object.
                EXPECT_EQ(p.busObject, ports == &record.outputs() ? block.buses[busPortCount - 1] : std::string());
            }
        }
        EXPECT_EQ(busPortCount, block.buses.size());
        ASSERT_EQ(record.dwork().size(), block.mirrors.size());
        for (size_t i = 0; i < block.mirrors.size(); ++i) {
            EXPECT_EQ(record.dwork()[i].name, block.mirrors[i]);
            EXPECT_EQ(record.dwork()[i].width, -1);
            EXPECT_EQ(record.dwork()[i].type, halblocks::kDynamicType);
        }
    }
}

TEST(BusBlocks, UnresolvedBusTypeEndsSizeInitialisationWithoutText) {
    for (const BusBlock& block : busBlocks()) {
        SCOPED_TRACE(block.name);
        HostSettings settings;
        settings.unresolvedBuses = {block.buses.back()};
        auto instance = makeInstance(block.name, {"uint8:1"}, settings);
        EXPECT_TRUE(instance->initializeSizes());  // no error text of its own
        EXPECT_EQ(instance->record().unresolvedBusRequests(), std::vector<std::string>{block.buses.back()});
        EXPECT_EQ(instance->record().declarationLog().back(),
                  fmt::format("registerTypeFromNamedObject(\"{}\") -> -10", block.buses.back()));
    }
}

// Which modes run the environment query and which declare mirrors.  A trapping query is set
// where no query may run, so any query there would fail the case.
TEST(BusBlocks, EnvironmentModesDecideTheMirrors) {
    enum Outcome { kMirrors, kNoMirrors, kQueryFails };
    struct Case {
        int32_t mode;
        int32_t kind;
        bool enclosing;
        EnvironmentAnswer answer;
        Outcome outcome;
    };
    const Case cases[] = {
        {0, 0, false, EnvironmentAnswer::kTrappedError, kMirrors},  // normal simulation: no query
        {2, 2, false, EnvironmentAnswer::kTrappedError, kMirrors},  // accelerator: no query
        {2, 3, false, EnvironmentAnswer::kZero, kMirrors},          // simulation target keeps them
        {2, 3, false, EnvironmentAnswer::kOne, kMirrors},
        {2, 1, false, EnvironmentAnswer::kZero, kNoMirrors},        // standalone code
        {2, 4, false, EnvironmentAnswer::kZero, kNoMirrors},
        {2, 1, true, EnvironmentAnswer::kZero, kMirrors},           // ... unless enclosed
        {2, 4, true, EnvironmentAnswer::kZero, kMirrors},
        {2, 1, false, EnvironmentAnswer::kOne, kMirrors},           // runs as a simulation target
        {3, 1, false, EnvironmentAnswer::kTrappedError, kNoMirrors},  // external, standalone: no query
        {3, 2, false, EnvironmentAnswer::kTrappedError, kMirrors},
        {2, 1, false, EnvironmentAnswer::kTrappedError, kQueryFails},
        {2, 3, false, EnvironmentAnswer::kNoOutput, kQueryFails},
        {2, 4, true, EnvironmentAnswer::kNoOutput, kQueryFails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("mode {} kind {} enclosing {} answer {}", c.mode, c.kind, c.enclosing,
                                 static_cast<int>(c.answer)));
        HostSettings settings;
        settings.simulationMode = c.mode;
        settings.codeGenerationKind = c.kind;
        settings.enclosingSimulation = c.enclosing;
        settings.environment = c.answer;
        auto imu = makeInstance("blk_imu6", {"uint8:1"}, settings);
        if (c.outcome == kQueryFails) {
            EXPECT_FALSE(imu->initializeSizes());
            EXPECT_EQ(imu->record().errorText(), " Unable to determine a valid code generation environment mode");
            EXPECT_FALSE(logHas(*imu, "setNumDWork"));
            continue;
        }
        ASSERT_TRUE(imu->initializeSizes()) << imu->record().errorText();
        ASSERT_TRUE(imu->initializeSampleTimes());
        ASSERT_TRUE(imu->setWorkWidths());
        const auto& dwork = imu->record().dwork();
        if (c.outcome == kMirrors) {
            ASSERT_EQ(dwork.size(), 2u);
            EXPECT_EQ(dwork[0].name, "accBUS");
            EXPECT_EQ(dwork[1].name, "gyroBUS");
            EXPECT_EQ(dwork[0].width, 1);
            EXPECT_EQ(dwork[1].width, 1);
        } else {
            EXPECT_TRUE(logHas(*imu, "setNumDWork(0)"));
            EXPECT_TRUE(dwork.empty());
            EXPECT_FALSE(logHas(*imu, "setDWorkWidth"));
        }
        EXPECT_EQ(imu->record().runTimeParams(), std::vector<std::string>{"P1"});
        EXPECT_TRUE(imu->record().breaches().empty()) << imu->record().breaches().front();
    }
}

// One cached answer per module: a later instance's query changes what an earlier instance of
// the same block decides at set work widths, but not what an instance of another block decides.
TEST(BusBlocks, EnvironmentCacheIsSharedByTheInstancesOfOneModule) {
    HostSettings target;  // model-reference simulation target: mirrors, cache set to 1
    target.simulationMode = 2;
    target.codeGenerationKind = 3;
    HostSettings standalone = target;  // standalone code, query answers 0: cache set to 0
    standalone.codeGenerationKind = 1;
    standalone.environment = EnvironmentAnswer::kZero;

    for (const char* other : {"blk_mag3", "blk_baro"}) {
        SCOPED_TRACE(other);
        auto first = makeInstance("blk_mag3", {"uint8:1"}, target);
        ASSERT_TRUE(first->initializeSizes());
        ASSERT_EQ(first->record().dwork().size(), 1u);
        auto second = makeInstance(other, {"uint8:1"}, standalone);
        ASSERT_TRUE(second->initializeSizes());
        ASSERT_TRUE(first->setWorkWidths());
        const bool sameModule = std::string(other) == "blk_mag3";
        EXPECT_EQ(first->record().dwork()[0].width, sameModule ? -1 : 1);
        EXPECT_TRUE(first->record().breaches().empty());
    }

    // The other way round: the earlier instance declared no mirror, so it sizes none even when
    // the cache now wants mirrors.
    auto first = makeInstance("blk_mag3", {"uint8:1"}, standalone);
    ASSERT_TRUE(first->initializeSizes());
    ASSERT_TRUE(first->record().dwork().empty());
    auto second = makeInstance("blk_mag3", {"uint8:1"}, target);
    ASSERT_TRUE(second->initializeSizes());
    ASSERT_TRUE(first->setWorkWidths());
    EXPECT_FALSE(logHas(*first, "setDWorkWidth"));
    EXPECT_TRUE(first->record().breaches().empty()) << first->record().breaches().front();
}

// A bus port keeps its bus type whatever the host proposes or defaults, since its data is
// copied at the bus's size.
TEST(BusBlocks, TypeCallbacksLeaveBusPortsAlone) {
    for (const BusBlock& block : busBlocks()) {
        SCOPED_TRACE(block.name);
        auto instance = makeInstance(block.name, {"uint8:1"});
        ASSERT_TRUE(instance->initializeSizes());
        const auto busTypes = [&] {
            std::vector<int32_t> types;
            for (const auto* ports : {&instance->record().inputs(), &instance->record().outputs()}) {
                for (const auto& p : *ports) {
                    if (p.busAsStruct) types.push_back(p.type);
                }
            }
            return types;
        };
        const std::vector<int32_t> declared = busTypes();
        ASSERT_TRUE(instance->setInputPortDataType(0, halblocks::kDouble));
        ASSERT_TRUE(instance->setOutputPortDataType(0, halblocks::kDouble));
        ASSERT_TRUE(instance->setDefaultPortDataTypes());
        EXPECT_EQ(busTypes(), declared);
        EXPECT_TRUE(instance->record().breaches().empty()) << instance->record().breaches().front();
    }
}
