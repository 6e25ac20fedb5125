// blk_can_rx: one received CAN message per sample hit on a bus output.  In simulation nothing
// is received: the wrapper writes nothing, not even the status output, which keeps what the
// host put there.
#include "can_message_bus.hpp"
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::fieldbus;

void canReceive(CAN_MESSAGE_BUS* /*message*/, int32_t* /*status*/, const uint8_t* /*param*/, int32_t /*paramCount*/) {}

constexpr PortSpec kOutputs[] = {busPort(kCanMessageBus, "msgBUS", "one received CAN message, bus CAN_MESSAGE_BUS (4 uint8, a uint32, a double, 8 data bytes); nothing "
        "is received in simulation: all zeros"), {.width = 1, .type = kInt32, .about = "status of the receive call; never written in simulation: keeps what the host gave it"}};

constexpr BlockDescription kCanRx{
    .name = "blk_can_rx",
    .dialogParams = 1,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&canReceive>(),
    .reference = {
        .summary = "Receives one CAN message per step on a bus output.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "interface or filter it selects on the controller is the controller's HAL's business: in simulation "
        "it is passed on and not read",
        .simulation = "writes nothing: no message arrives, the bus reads zeros and the status keeps its initial value",
        .example = "rx: {block: blk_can_rx, params: [uint8:1]}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kCanRx)
