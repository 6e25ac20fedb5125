// blk_sys_clock: the controller's system clock.  In simulation neither wrapper does
// anything, so output 0 keeps what the host gave it.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void clockOutputs(uint32_t* /*time*/, const uint8_t* /*param*/, int32_t /*paramCount*/) {}

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kUint32,
     .about = "the controller's clock (unit and origin are the controller's); never written in simulation: it "
         "keeps what the host gave it"},
};

constexpr BlockDescription kSysClock = withIdleStart({
    .name = "blk_sys_clock",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&clockOutputs>(),
    .reference = {
        .summary = "The controller's system clock as a uint32.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; what it "
        "selects on the controller is the controller's HAL's business: in simulation it is passed on and not "
        "read",
        .simulation = "writes nothing: output 0 keeps what the host gave it",
        .example = "clock: {block: blk_sys_clock, params: [uint8:1]}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kSysClock)
