// A test module whose wrappers record every argument the framework hands them, so the tests
// can assert the framework's argument passing directly: port and work addresses, the
// parameter's data and element count, both dynamic widths, and a bus input's temporary.
#include <cstring>

#include "../../blocks/fieldbus/can_message_bus.hpp"
#include "halblocks/framework.hpp"
#include "spy_report.hpp"

namespace {

using namespace halblocks;
using halblocks_test::SpyReport;

uint64_t addressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void spyStart(void** pwork, const uint8_t* param, int32_t paramCount) {
    pwork[halblocks_test::kSpyStartPworkSlot] = pwork;
    pwork[halblocks_test::kSpyStartParamSlot] = const_cast<uint8_t*>(param);
    pwork[halblocks_test::kSpyStartCountSlot] = reinterpret_cast<void*>(static_cast<intptr_t>(paramCount));
    pwork[halblocks_test::kSpyCallsSlot] = nullptr;
}

void spyOutputs(const uint8_t* input0, const CAN_MESSAGE_BUS* busInput, uint8_t* output0, uint8_t* report,
                void** pwork, const uint8_t* param, int32_t paramCount, int32_t output0Width, int32_t input0Width) {
    auto& calls = reinterpret_cast<uintptr_t&>(pwork[halblocks_test::kSpyCallsSlot]);
    ++calls;
    SpyReport r{};
    r.calls = calls;
    r.input0 = addressOf(input0);
    r.output0 = addressOf(output0);
    r.report = addressOf(report);
    r.pwork = addressOf(pwork);
    r.paramData = addressOf(param);
    r.paramCount = paramCount;
    r.output0Width = output0Width;
    r.input0Width = input0Width;
    static_assert(sizeof r.busInput == sizeof(CAN_MESSAGE_BUS));
    std::memcpy(r.busInput, busInput, sizeof r.busInput);
    std::memcpy(report, &r, sizeof r);
}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8},
    busPort(fieldbus::kCanMessageBus, "msgBUS"),
};
constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8},
    {.width = halblocks_test::kSpyReportBytes, .type = kUint8},
};

constexpr BlockDescription kSpy{
    .name = "blk_test_spy",
    .dialogParams = 1,
    .inputs = kInputs,
    .outputs = kOutputs,
    .pworkSlots = kPworkSlots,
    .outputsWrapper = wrapper<&spyOutputs>(),
    .startWrapper = wrapper<&spyStart>(),
};

}  // namespace

HALBLOCKS_MODULE(kSpy)
