// The named channel blocks: binding by name at start into the pointer work, the status
// each step, and what the blocks leave alone (port bytes, the context area).
#include <cctype>
#include <cstring>

#include "../blocks/io/channel.hpp"
#include "host_fixture.hpp"

using namespace halblocks_test;

namespace {

// The vector is filled with kMarker + i, so at width 5 it holds 0xA5 to 0xA9. The values differ
// from byte to byte, so a shifted or copied byte shows up as well as an overwritten one.
constexpr uint8_t kMarker = 0xA5;
constexpr int32_t kWidth = 5;

// Pointer-work slot layout of a channel binding.
constexpr int32_t kValidSlot = 0;
constexpr int32_t kHandlerSlot = 1;
constexpr int32_t kFirstContextSlot = 2;
// Slots 2 to 7, six in all, form the context area.
constexpr int32_t kSlots = 8;

// Gives each slot its own value, so a slot that was overwritten or swapped with another can be
// told from one left alone. The pointers are only compared and must not be dereferenced.
void* markerPointer(int32_t slot) { return reinterpret_cast<void*>(uintptr_t{0x5A5A0000} + static_cast<uintptr_t>(slot)); }

// The flag is a 32-bit integer inside a pointer-sized slot, so only its bytes are copied out.
// Comparing the whole slot would also take in bytes that may still hold the marker.
int32_t validField(void* const* pwork) {
    int32_t valid = 0;
    std::memcpy(&valid, pwork + kValidSlot, sizeof valid);
    return valid;
}

struct ChannelBlock {
    std::string name;
    bool vectorIsInput;  // blk_channel_out hands its input to the channel
    // When the vector is an output it takes output port 0, which moves the status to port 1.
    int32_t statusPort;
};

void PrintTo(const ChannelBlock& b, std::ostream* os) { *os << b.name; }

const ChannelBlock kBlocks[] = {
    {"blk_channel_out", true, 0},
    {"blk_channel_in", false, 1},
};

// Stops short of start, so a test can fill the pointer work or the vector first. A failed prepare
// is recorded with the block's error text, but the instance is still returned.
std::unique_ptr<halhost::Instance> prepared(const ChannelBlock& block, const std::string& name, int32_t width = kWidth) {
    auto instance = makeInstance(block.name, {name});
    EXPECT_TRUE(instance->prepare({{{block.vectorIsInput, 0}, width}})) << instance->record().errorText();
    return instance;
}

uint8_t* vectorOf(halhost::Instance& instance, const ChannelBlock& block) {
    return block.vectorIsInput ? inputData<uint8_t>(instance, 0) : outputData<uint8_t>(instance, 0);
}

struct NameCase {
    std::string param;
    bool binds;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.param; }

// A name binds when it is a non-empty leading part of "demo", compared with case and with trailing
// zero bytes ignored. Thus "dem" binds, while "demo1" runs past the name and "demx" differs in its
// last letter.
const NameCase kNames[] = {
    {"demo", true},
    {"dem", true},                        // a leading part of "demo"
    {"d", true},
    {"uint8:100,101,109,111,0", true},    // "demo" and a zero byte
    {"uint8:100,101,109,111,0,0", true},  // "demo" and zero bytes
    {"demo1", false},
    {"xyz", false},
    {"DEMO", false},
    {"demx", false},
    {"uint8:0", false},                   // a zero byte alone
};

class ChannelNames : public ::testing::TestWithParam<std::tuple<ChannelBlock, NameCase>> {};

TEST_P(ChannelNames, BindAtStartAndReportEachStep) {
    const auto& [block, c] = GetParam();
    auto instance = prepared(block, c.param);
    void** pwork = instance->record().stepView().pwork;
    ASSERT_NE(pwork, nullptr);
    // The markers must be in place before start, since start writes the binding. Whatever still
    // equals its marker afterwards was not touched.
    for (int32_t s = 0; s < kSlots; ++s) pwork[s] = markerPointer(s);
    uint8_t* vector = vectorOf(*instance, block);
    for (int32_t i = 0; i < kWidth; ++i) vector[i] = static_cast<uint8_t>(kMarker + i);

    ASSERT_TRUE(instance->start());
    EXPECT_EQ(validField(pwork), c.binds ? 1 : 0);
    if (c.binds) {
        EXPECT_NE(pwork[kHandlerSlot], markerPointer(kHandlerSlot));
    } else {
        EXPECT_EQ(pwork[kHandlerSlot], markerPointer(kHandlerSlot)) << "an unbound block keeps the old handler slot";
    }
    // The status is checked on several steps because an unbound block must report -1 each time,
    // not just on the first one.
    for (int step = 0; step < 3; ++step) {
        instance->outputs();
        EXPECT_EQ(output<int32_t>(*instance, block.statusPort), c.binds ? 0 : -1) << "step " << step;
    }
    // For blk_channel_in the vector is the output, so this also shows that "demo" delivers no
    // data: the bytes filled in before start are still there.
    for (int32_t i = 0; i < kWidth; ++i) EXPECT_EQ(vector[i], static_cast<uint8_t>(kMarker + i)) << "byte " << i;
    // The block neither initialises nor reads the context area, and "demo" leaves it alone.
    for (int32_t s = kFirstContextSlot; s < kSlots; ++s) EXPECT_EQ(pwork[s], markerPointer(s)) << "slot " << s;
    EXPECT_TRUE(instance->terminate());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelNames, ::testing::Combine(::testing::ValuesIn(kBlocks), ::testing::ValuesIn(kNames)),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "uint8:0" becomes "uint8_0". The names must also stay unique within
                             // the suite.
                             std::string name = std::get<0>(info.param).name + "_";
                             for (const char ch : std::get<1>(info.param).param) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

class ChannelBlocks : public ::testing::TestWithParam<ChannelBlock> {};

TEST_P(ChannelBlocks, DemoAnswers0AtAnyWidth) {
    const ChannelBlock& block = GetParam();
    for (const int32_t width : {1, 7, 64}) {
        auto instance = prepared(block, "demo", width);
        ASSERT_TRUE(instance->start());
        for (int step = 0; step < 2; ++step) {
            // The bytes are all 0x00 on the first step and 0x11 on the second, so the status is
            // seen not to depend on the data.
            std::memset(vectorOf(*instance, block), step * 0x11, static_cast<size_t>(width));
            instance->outputs();
            EXPECT_EQ(output<int32_t>(*instance, block.statusPort), 0) << "width " << width;
        }
        EXPECT_TRUE(instance->terminate());
    }
}

// Replaces the parameter in both directions, demo to xyz and back. Each time the old status must
// last until terminate and start have run, because the name is looked up at start and not in each
// step.
TEST_P(ChannelBlocks, BindingKeptUntilTheNextStart) {
    const ChannelBlock& block = GetParam();
    auto instance = prepared(block, "demo");
    auto& record = instance->record();
    ASSERT_TRUE(instance->start());
    instance->outputs();
    EXPECT_EQ(output<int32_t>(*instance, block.statusPort), 0);

    record.replaceDialogParam(0, halhost::parseParam("xyz"));
    instance->outputs();
    EXPECT_EQ(output<int32_t>(*instance, block.statusPort), 0) << "bound to demo until the next start";
    ASSERT_TRUE(instance->terminate());
    ASSERT_TRUE(instance->start());
    instance->outputs();
    EXPECT_EQ(output<int32_t>(*instance, block.statusPort), -1) << "the restart binds xyz: nothing";

    record.replaceDialogParam(0, halhost::parseParam("demo"));
    instance->outputs();
    EXPECT_EQ(output<int32_t>(*instance, block.statusPort), -1) << "unbound until the next start";
    ASSERT_TRUE(instance->terminate());
    ASSERT_TRUE(instance->start());
    instance->outputs();
    EXPECT_EQ(output<int32_t>(*instance, block.statusPort), 0);
    EXPECT_TRUE(instance->terminate());
}

TEST_P(ChannelBlocks, DoubleParameterStopsSizeInitialisation) {
    // Built without prepared(), which would record the expected refusal as a failure.
    auto instance = makeInstance(GetParam().name, {"double:1"});
    EXPECT_FALSE(instance->initializeSizes());
    EXPECT_NE(instance->record().errorText().find("parameter 1 does not match"), std::string::npos);
    // The parameter check comes before any port is declared, so a refused block leaves both lists
    // empty.
    EXPECT_TRUE(instance->record().inputs().empty());
    EXPECT_TRUE(instance->record().outputs().empty());
}

TEST_P(ChannelBlocks, RegistersP1AndKeepsItsBindingInEightSlots) {
    auto instance = prepared(GetParam(), "demo");
    EXPECT_EQ(instance->record().runTimeParams(), std::vector<std::string>{"P1"});
    EXPECT_EQ(instance->record().numPWork(), kSlots);
    EXPECT_EQ(instance->record().operatingPointCompliance(), 4);
}

// A recording handler put in the bound slot: what the block hands a channel at each step.
struct HandlerCall {
    int calls = 0;
    uint8_t* data = nullptr;
    int32_t count = -1;
    void* context = nullptr;
    const uint8_t* name = nullptr;
};
// The handler is a plain function pointer and can capture nothing, so its record lives at
// namespace scope. It outlasts a test and has to be reset before use.
HandlerCall handlerCall;
// Differs from the 0 and -1 seen elsewhere, so it can only have come from the recording handler.
constexpr int32_t kHandlerAnswer = 4242;

int32_t recordingHandler(uint8_t* data, int32_t count, void* context, const uint8_t* name) {
    // The right-hand side is built in full before the assignment, so the old call count is read
    // before it is replaced.
    handlerCall = {handlerCall.calls + 1, data, count, context, name};
    return kHandlerAnswer;
}

TEST_P(ChannelBlocks, HandlerGetsThePortBytesTheirWidthTheContextAndTheName) {
    const ChannelBlock& block = GetParam();
    for (const int32_t width : {3, 9}) {
        SCOPED_TRACE("width " + std::to_string(width));
        auto instance = prepared(block, "uint8:100,101,109,111,0", width);  // "demo" and a zero byte
        ASSERT_TRUE(instance->start());
        void** pwork = instance->record().stepView().pwork;
        halblocks::channel::ChannelBinding binding(pwork);
        ASSERT_TRUE(binding.valid());
        // Has to follow start, which writes the handler slot itself when the name binds.
        binding.setHandler(&recordingHandler);
        handlerCall = {};
        for (int step = 1; step <= 2; ++step) {
            instance->outputs();
            EXPECT_EQ(handlerCall.calls, step);
            EXPECT_EQ(handlerCall.data, vectorOf(*instance, block)) << "the port's bytes";
            EXPECT_EQ(handlerCall.count, width) << "the port's current width";
            EXPECT_EQ(handlerCall.context, static_cast<void*>(pwork + kFirstContextSlot)) << "the context slots";
            // Comparing addresses, not contents, shows that the handler gets the parameter's own
            // storage and no copy.
            const auto* param = static_cast<const uint8_t*>(mxGetData(instance->record().dialogParams()[0].get()));
            EXPECT_EQ(handlerCall.name, param) << "the parameter's bytes";
            ASSERT_NE(handlerCall.name, nullptr);
            // The explicit length of 5 keeps the closing zero byte, where a string built from the
            // pointer alone would end before it.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(handlerCall.name), 5), std::string("demo") + '\0');
            EXPECT_EQ(output<int32_t>(*instance, block.statusPort), kHandlerAnswer) << "the handler's answer, unchanged";
        }
        EXPECT_TRUE(instance->terminate());
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ChannelBlocks, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return info.param.name; });

}  // namespace
