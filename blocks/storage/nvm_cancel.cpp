// blk_nvm_cancel: cancels a pending non-volatile memory operation.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // every request succeeds in simulation

void nvmCancelOutputs(const uint32_t*, int32_t* status, const uint8_t*, int32_t) {
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint32},  // not read in simulation
};
constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32},  // status
};

constexpr BlockDescription kNvmCancel = withIdleStart({
    .name = "blk_nvm_cancel",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&nvmCancelOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kNvmCancel)
