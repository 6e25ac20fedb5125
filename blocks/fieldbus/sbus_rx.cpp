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

constexpr PortSpec kOutputs[] = {busPort(kSbusFrameBus, "sbusBUS"), {.width = 1, .type = kInt32}};

constexpr BlockDescription kSbusRx = withIdleStart({
    .name = "blk_sbus_rx",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&sbusOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kSbusRx)
