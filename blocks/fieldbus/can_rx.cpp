// blk_can_rx: one received CAN message per sample hit on a bus output.  In simulation nothing
// is received: the wrapper writes nothing, not even the status output, which keeps what the
// host put there.
#include "can_message_bus.hpp"
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::fieldbus;

void canReceive(CAN_MESSAGE_BUS* /*message*/, int32_t* /*status*/, const uint8_t* /*param*/, int32_t /*paramCount*/) {}

constexpr PortSpec kOutputs[] = {busPort(kCanMessageBus, "msgBUS"), {.width = 1, .type = kInt32}};

constexpr BlockDescription kCanRx{
    .name = "blk_can_rx",
    .dialogParams = 1,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&canReceive>(),
};

}  // namespace

HALBLOCKS_MODULE(kCanRx)
