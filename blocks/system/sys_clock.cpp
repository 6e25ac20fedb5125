// blk_sys_clock: the controller's system clock.  In simulation neither wrapper does
// anything, so output 0 keeps what the host gave it.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void clockOutputs(uint32_t* /*time*/, const uint8_t* /*param*/, int32_t /*paramCount*/) {}

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kUint32},
};

constexpr BlockDescription kSysClock = withIdleStart({
    .name = "blk_sys_clock",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&clockOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kSysClock)
