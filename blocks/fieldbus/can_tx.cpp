// blk_can_tx: hands one CAN message per sample hit from a bus input to the transmitter.  In
// simulation every message is accepted: status 0.
#include "can_message_bus.hpp"
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::fieldbus;

// The one status canTransmit ever stores, so a model reading this output takes the same path at
// each step whatever message it sends.
constexpr int32_t kAccepted = 0;

// Only the status pointer is named, because nothing else is read: a message with id 0 and one with
// all 8 data bytes set both give 0. Pointers come in the order input, output, parameter bytes,
// parameter count, and port order in kInputs and kOutputs has to agree with that.
void canTransmit(const CAN_MESSAGE_BUS* /*message*/, int32_t* status, const uint8_t* /*param*/,
                 int32_t /*paramCount*/) {
    *status = kAccepted;
}

constexpr PortSpec kInputs[] = {busPort(kCanMessageBus, "msgBUS", "the CAN message to send, bus CAN_MESSAGE_BUS (4 uint8, a uint32, a double, 8 data bytes); give its "
        "elements by name under inputs")};
constexpr PortSpec kOutputs[] = {{.width = 1, .type = kInt32, .about = "status of the transmit call: 0 (accepted) at every step in simulation"}};

// No start wrapper and no work slots are set, so nothing is carried from one step to the next and
// each message is answered on its own.
constexpr BlockDescription kCanTx{
    .name = "blk_can_tx",
    .dialogParams = 1,
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&canTransmit>(),
    .reference = {
        .summary = "Sends one CAN message per step from a bus input.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "interface it selects on the controller is the controller's HAL's business: in simulation it is "
        "passed on and not read",
        .simulation = "accepts every message: writes 0 to the status output at every step",
        .example = "tx: {block: blk_can_tx, params: [uint8:1]}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kCanTx)
