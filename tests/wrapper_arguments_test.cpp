// What the framework hands a block's wrappers, seen through blk_test_spy, whose wrappers record
// every argument they receive: port and work addresses, the dialog parameter's data address and
// element count (fetched afresh at every start and step), the widths of output 0 and input 0
// (read afresh, in that order), and the bus temporary holding the host's bus input.
#include <array>
#include <cstring>
#include <vector>

#include "../blocks/fieldbus/can_message_bus.hpp"
#include "host_fixture.hpp"
#include "modules/spy_report.hpp"

using namespace halblocks_test;

namespace {

constexpr uint8_t kUnwritten = 0xEE;

uint64_t addressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

struct Widths {
    int32_t input0;
    int32_t output0;
};

class Spy {
public:
    Spy(const std::string& param, Widths widths) : instance_(makeInstance("blk_test_spy", {param})) {
        EXPECT_TRUE(instance_->prepare({{{true, 0}, widths.input0}, {{false, 0}, widths.output0}}))
            << instance_->record().errorText();
        void** pwork = instance_->record().stepView().pwork;
        for (int32_t s = 0; s < halblocks::kPworkSlots; ++s) pwork[s] = reinterpret_cast<void*>(uintptr_t{0xBAD0} + s);
    }
    ~Spy() { EXPECT_TRUE(instance_->terminate()) << instance_->record().errorText(); }

    halhost::Instance& instance() { return *instance_; }
    halhost::BlockRecord& record() { return instance_->record(); }
    void** pwork() { return record().stepView().pwork; }

    // One step; the report is filled with a pattern first, so a wrapper that was not called shows.
    SpyReport step() {
        std::memset(outputData<uint8_t>(*instance_, 1), kUnwritten, kSpyReportBytes);
        instance_->outputs();
        SpyReport report;
        std::memcpy(&report, outputData<uint8_t>(*instance_, 1), sizeof report);
        return report;
    }

    uint64_t paramData() { return addressOf(mxGetData(record().dialogParams()[0].get())); }

private:
    std::unique_ptr<halhost::Instance> instance_;
};

void expectStartSaw(Spy& spy, uint64_t paramData, int64_t count) {
    void** pwork = spy.pwork();
    EXPECT_EQ(addressOf(pwork[kSpyStartPworkSlot]), addressOf(pwork)) << "Start wrapper: the pointer work vector";
    EXPECT_EQ(addressOf(pwork[kSpyStartParamSlot]), paramData) << "Start wrapper: the parameter's data address";
    EXPECT_EQ(reinterpret_cast<intptr_t>(pwork[kSpyStartCountSlot]), count) << "Start wrapper: the element count";
}

void expectOutputsSaw(Spy& spy, const SpyReport& r, int64_t count, Widths widths) {
    EXPECT_EQ(r.input0, addressOf(spy.record().inputBuffer(0))) << "argument 1: input 0's address";
    EXPECT_EQ(r.output0, addressOf(spy.record().outputBuffer(0))) << "argument 3: output 0's address";
    EXPECT_EQ(r.report, addressOf(spy.record().outputBuffer(1))) << "argument 4: output 1's address";
    EXPECT_EQ(r.pwork, addressOf(spy.pwork())) << "argument 5: the pointer work vector";
    EXPECT_EQ(r.paramData, spy.paramData()) << "argument 6: the parameter's data address, fetched this step";
    EXPECT_EQ(r.paramCount, count) << "argument 7: the parameter's element count, fetched this step";
    EXPECT_EQ(r.output0Width, widths.output0) << "argument 8: the width of output 0";
    EXPECT_EQ(r.input0Width, widths.input0) << "argument 9: the width of input 0";
}

TEST(WrapperArguments, StartAndOutputsWrappersGetEveryArgumentAsTheHostLaidItOut) {
    const Widths widths{3, 5};  // unequal, so swapped widths show
    Spy spy("uint8:7,8,9", widths);
    ASSERT_TRUE(spy.instance().start());
    expectStartSaw(spy, spy.paramData(), 3);
    for (uint64_t call = 1; call <= 2; ++call) {
        SCOPED_TRACE("step " + std::to_string(call));
        const SpyReport r = spy.step();
        EXPECT_EQ(r.calls, call) << "the Outputs wrapper runs once per step";
        expectOutputsSaw(spy, r, 3, widths);
    }
}

// The host replaces the parameter between two steps: the next step's wrapper sees the new
// array's address and count; the next start hands them to the Start wrapper too.
TEST(WrapperArguments, AParameterTheHostChangesReachesTheNextStepAndStart) {
    const Widths widths{2, 4};
    Spy spy("uint8:1", widths);
    ASSERT_TRUE(spy.instance().start());
    const uint64_t first = spy.paramData();
    expectOutputsSaw(spy, spy.step(), 1, widths);

    spy.record().replaceDialogParam(0, halhost::parseParam("uint8:1,2,3,4,5"));
    ASSERT_NE(spy.paramData(), first);
    {
        SCOPED_TRACE("the step after the change");
        expectOutputsSaw(spy, spy.step(), 5, widths);
    }
    expectStartSaw(spy, first, 1);  // what the first start was given stays recorded
    ASSERT_TRUE(spy.instance().terminate());
    ASSERT_TRUE(spy.instance().start());
    expectStartSaw(spy, spy.paramData(), 5);
}

// A second run of the same module with other widths: nothing of the first run is cached.
TEST(WrapperArguments, WidthsFollowTheRun) {
    for (const Widths widths : {Widths{3, 5}, Widths{6, 2}, Widths{1, 1}}) {
        SCOPED_TRACE("input 0 width " + std::to_string(widths.input0) + ", output 0 width " +
                     std::to_string(widths.output0));
        Spy spy("uint8:1,2", widths);
        ASSERT_TRUE(spy.instance().start());
        const SpyReport r = spy.step();
        EXPECT_EQ(r.calls, 1u);
        expectOutputsSaw(spy, r, 2, widths);
    }
}

// The temporary standing for the bus input holds the host's bus data, element by element from
// the host's offsets.
TEST(WrapperArguments, BusInputTemporaryHoldsTheHostsMessage) {
    Spy spy("uint8:1", {1, 1});
    ASSERT_TRUE(spy.instance().start());
    const auto* bus = spy.record().buses().byId(spy.record().inputs()[1].type);
    ASSERT_NE(bus, nullptr);
    auto* data = inputData<uint8_t>(spy.instance(), 1);
    std::memset(data, 0x55, static_cast<size_t>(bus->size));
    auto put = [&](int32_t element, const auto& value) {
        std::memcpy(data + bus->elements[static_cast<size_t>(element)].offset, &value, sizeof value);
    };
    put(0, uint8_t{0x11});
    put(1, uint8_t{0x22});
    put(2, uint8_t{0x33});
    put(3, uint8_t{0x44});
    put(4, uint32_t{0xA1B2C3D4});
    put(5, 2.5);
    put(6, std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});

    const SpyReport r = spy.step();
    CAN_MESSAGE_BUS seen;
    std::memcpy(&seen, r.busInput, sizeof seen);
    EXPECT_EQ(seen.field1, 0x11);
    EXPECT_EQ(seen.field2, 0x22);
    EXPECT_EQ(seen.field3, 0x33);
    EXPECT_EQ(seen.field4, 0x44);
    EXPECT_EQ(seen.id, 0xA1B2C3D4u);
    EXPECT_EQ(seen.timestamp, 2.5);
    EXPECT_EQ(std::vector<uint8_t>(seen.data, seen.data + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
