// blk_can_tx: hands one CAN message per sample hit from a bus input to the transmitter.  In
// simulation every message is accepted: status 0.
#include "can_message_bus.hpp"
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::fieldbus;

constexpr int32_t kAccepted = 0;

void canTransmit(const CAN_MESSAGE_BUS* /*message*/, int32_t* status, const uint8_t* /*param*/,
                 int32_t /*paramCount*/) {
    *status = kAccepted;
}

constexpr PortSpec kInputs[] = {busPort(kCanMessageBus, "msgBUS")};
constexpr PortSpec kOutputs[] = {{.width = 1, .type = kInt32}};

constexpr BlockDescription kCanTx{
    .name = "blk_can_tx",
    .dialogParams = 1,
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&canTransmit>(),
};

}  // namespace

HALBLOCKS_MODULE(kCanTx)
