// blk_nvm_write: a write to non-volatile memory.  Input 0 takes its width from the model,
// coupled with the status output.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // every request succeeds in simulation

void nvmWriteOutputs(const uint8_t*, const uint32_t*, const uint16_t*, int32_t* status, const uint8_t*, int32_t,
                     int32_t) {
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // not read in simulation
    {.width = 1, .type = kUint32},             // not read in simulation
    {.width = 1, .type = kUint16},             // not read in simulation
};
constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32, .byDimensionInfo = true, .frame = FrameData::kNo},  // status
};

constexpr BlockDescription kNvmWrite = withIdleStart({
    .name = "blk_nvm_write",
    .inputs = kInputs,
    .outputs = kOutputs,
    .dimensions = {.form = DimensionForm::kCoupled},
    .outputsWrapper = wrapper<&nvmWriteOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kNvmWrite)
