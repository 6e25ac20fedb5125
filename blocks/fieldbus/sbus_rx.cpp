// blk_sbus_rx: the latest SBUS frame per sample hit on a bus output.  No receiver exists in
// simulation: status -1, and the frame is what the framework made of the temporary.
#include "halblocks/framework.hpp"
#include "sbus_frame_bus.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::fieldbus;

constexpr int32_t kNoReceiver = -1;

void sbusOutputs(blk_sbus_rx_t* /*frame*/, int32_t* status, const uint8_t* /*param*/, int32_t /*paramCount*/) {
    *status = kNoReceiver;
}

constexpr PortSpec kOutputs[] = {busPort(kSbusFrameBus, "sbusBUS", "latest SBUS frame, bus blk_sbus_rx_t (18 uint16 channels, 2 uint8, a boolean); all zeros in "
        "simulation"), {.width = 1, .type = kInt32, .about = "status: the receiver HAL call's return code; -1: no receiver in simulation"}};

constexpr BlockDescription kSbusRx = withIdleStart({
    .name = "blk_sbus_rx",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&sbusOutputs>(),
    .reference = {
        .summary = "SBUS receiver: the latest frame on a bus output, and a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "receiver it selects on the controller is the controller's HAL's business: in simulation it is "
        "passed on and not read",
        .simulation = "writes -1 to the status output (no receiver) and zeros to every bus element at every step",
        .example = "sbus: {block: blk_sbus_rx, params: [uint8:1]}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kSbusRx)
