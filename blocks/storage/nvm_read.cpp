// blk_nvm_read: a read from non-volatile memory.  The simulation holds no data, so the
// byte output keeps what the host gave it.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // every request succeeds in simulation

void nvmReadOutputs(const uint32_t*, const uint16_t*, uint8_t*, int32_t* status, const uint8_t*, int32_t, int32_t) {
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint32},  // not read in simulation
    {.width = 1, .type = kUint16},  // not read in simulation
};
constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // never written in simulation
    {.width = 1, .type = kInt32},              // status
};

constexpr BlockDescription kNvmRead = withIdleStart({
    .name = "blk_nvm_read",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&nvmReadOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kNvmRead)
