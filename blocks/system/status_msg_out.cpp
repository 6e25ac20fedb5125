// blk_status_msg_out: status messages from the controller to the model.  In simulation
// nothing arrives: the outputs are never written and keep what the host gave them.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void statusMsgOutOutputs(const uint8_t* /*in0*/, uint8_t* /*message*/, uint8_t* /*out1*/, uint8_t* /*out2*/,
                         int32_t /*messageWidth*/) {}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint8},
};

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // message bytes, sized by the host
    {.width = 1, .type = kUint8},
    {.width = 1, .type = kUint8},
};

constexpr BlockDescription kStatusMsgOut{
    .name = "blk_status_msg_out",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&statusMsgOutOutputs>(),
};

}  // namespace

HALBLOCKS_MODULE(kStatusMsgOut)
