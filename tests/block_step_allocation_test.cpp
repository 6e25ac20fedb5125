// No block's mdlOutputs allocates: every module on the module path is prepared with working
// parameters and widths, started, and stepped many times while this program counts every
// heap allocation.  The global operator new and delete are replaced with counting versions
// (the modules resolve to them too); outside sanitizer builds malloc, calloc and realloc are
// counted as well, by forwarding them to the C library's own allocator.  Block memory taken
// through the array library (mxCalloc) is checked with its live count.
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>

#include "counting_allocator.hpp"
#include "host_fixture.hpp"

namespace {
void* volatile probe = nullptr;  // keeps the probe allocations from being optimised away
}  // namespace

using namespace halblocks_test;

namespace {

constexpr int kSteps = 1000;

// What a block needs to do real work at every step; a block not named here gets a uint8
// parameter of 1 when it declares one and a width of 4 on every port the model sizes.
struct Setup {
    std::vector<std::string> params;
    std::map<halhost::PortRef, int32_t> widths;
};

const std::map<std::string, Setup>& setups() {
    static const std::map<std::string, Setup> table = {
        {"blk_sensor_read", {{"RPM1"}, {{{false, 0}, 4}}}},  // the getter source: one call per value
        {"blk_channel_in", {{"demo"}, {{{false, 0}, 8}}}},
        {"blk_channel_out", {{"demo"}, {{{true, 0}, 8}}}},
        {"blk_file_access", {{}, {{{true, 0}, 3}, {{false, 0}, 239}}}},
        {"blk_recorder", {{}, {{{false, 0}, 8}}}},
        {"std_constant", {{"uint16:1,2,3"}, {}}},
        {"std_convert", {{"char:uint32"}, {{{true, 0}, 4}}}},
        {"std_unit_delay", {{"double:1"}, {{{true, 0}, 4}}}},
        {"std_expr", {{"char:in0 * 2 + in1"}, {{{true, 0}, 4}}}},
    };
    return table;
}

// The blocks' own requests, rotated step by step: lists, opens, reads and closes.
void nextFileRequest(halhost::Instance& fs, int step) {
    struct Request {
        char path[4];
        uint16_t count;
        uint32_t offset;
        uint8_t operation;
    };
    static constexpr Request kRequests[] = {{"/0:", 3, 0, 0}, {"/", 1, 0, 0}, {"", 0, 0, 4}, {"", 16, 0, 5},
                                            {"", 10, 10, 5},  {"", 0, 0, 2},  {"", 0, 0, 3}, {"", 0, 0, 7}};
    const Request& r = kRequests[step % std::size(kRequests)];
    std::memcpy(inputData<char>(fs, 0), r.path, 3);
    setInput<uint16_t>(fs, 1, r.count);
    setInput<uint32_t>(fs, 2, r.offset);
    setInput<uint8_t>(fs, 3, r.operation);
    setInput<uint8_t>(fs, 4, 1);
}

// A started instance of `block`, or a failure naming why not.
std::unique_ptr<halhost::Instance> started(const std::string& block) {
    const auto known = setups().find(block);
    Setup setup = known != setups().end() ? known->second : Setup{};
    auto probe = makeInstance(block, {"uint8:1"});
    probe->initializeSizes();
    const bool takesParam = probe->record().declaredDialogParams() == 1;
    if (!takesParam) {
        probe = makeInstance(block);
        probe->initializeSizes();
    }
    if (known == setups().end() && takesParam) setup.params = {"uint8:1"};
    if (!takesParam) setup.params.clear();
    if (known == setups().end()) {
        for (size_t i = 0; i < probe->record().inputs().size(); ++i) {
            if (probe->record().inputs()[i].width == -1) setup.widths[{true, static_cast<int32_t>(i)}] = 4;
        }
        for (size_t i = 0; i < probe->record().outputs().size(); ++i) {
            if (probe->record().outputs()[i].width == -1) setup.widths[{false, static_cast<int32_t>(i)}] = 4;
        }
    }
    auto instance = makeInstance(block, setup.params);
    const std::vector<std::pair<halhost::PortRef, int32_t>> widths(setup.widths.begin(), setup.widths.end());
    EXPECT_TRUE(instance->prepareAndStart(widths)) << block << ": " << instance->record().errorText();
    return instance;
}

TEST(BlockStepAllocation, TheCounterSeesEveryKindOfAllocation) {
    size_t before = allocations;
    auto* object = new int(3);
    probe = object;
    delete object;
    EXPECT_EQ(allocations - before, 1u) << "operator new is not replaced: the test below would prove nothing";
#if HALBLOCKS_COUNT_MALLOC
    before = allocations;
    probe = std::malloc(16);
    std::free(probe);
    probe = std::calloc(4, 4);
    std::free(probe);
    EXPECT_EQ(allocations - before, 2u) << "malloc is not counted";
#endif
}

TEST(BlockStepAllocation, NoBlockAllocatesInItsOutputs) {
    std::vector<std::string> blocks;
    for (const auto& [block, path] : loader().available()) {
        if (block.rfind("blk_test_", 0) != 0) blocks.push_back(block);  // the tests' contract breakers
    }
    EXPECT_EQ(blocks.size(), 37u) << "the 33 blocks and the 4 standard blocks should be built and on the module path";
    for (const auto& block : blocks) {
        SCOPED_TRACE(block);
        auto instance = started(block);
        if (!instance->started() || instance->record().hasError()) continue;
        const size_t blocksBefore = halblocks::testing::liveAllocations();
        const size_t arraysBefore = halblocks::testing::liveArrays();
        const bool fileRequests = block == "blk_file_access";
        const size_t before = allocations;
        for (int step = 0; step < kSteps; ++step) {
            if (fileRequests) nextFileRequest(*instance, step);
            instance->outputs();
        }
        const size_t during = allocations - before;
        EXPECT_EQ(during, 0u) << block << " allocated " << during << " time(s) in " << kSteps << " steps";
        EXPECT_EQ(halblocks::testing::liveAllocations(), blocksBefore) << block << " kept block memory from its steps";
        EXPECT_EQ(halblocks::testing::liveArrays(), arraysBefore) << block << " kept arrays from its steps";
        EXPECT_FALSE(instance->record().hasError()) << instance->record().errorText();
        EXPECT_TRUE(instance->terminate()) << instance->record().errorText();
    }
}

}  // namespace
