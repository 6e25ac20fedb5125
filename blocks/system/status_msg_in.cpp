// blk_status_msg_in: status messages from the model to the controller.  In simulation the
// inputs are never read.  The block registers the output data-type callback too; with no
// output port it has nothing to act on.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void statusMsgInOutputs(const uint8_t* /*message*/, const uint8_t* /*in1*/, const uint8_t* /*in2*/,
                        int32_t /*messageWidth*/) {}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // message bytes, sized by the host
    {.width = 1, .type = kUint8},
    {.width = 1, .type = kUint8},
};

constexpr BlockDescription kStatusMsgIn{
    .name = "blk_status_msg_in",
    .inputs = kInputs,
    .typeCallbacks = TypeCallbacks::kAll,
    .outputsWrapper = wrapper<&statusMsgInOutputs>(),
};

}  // namespace

HALBLOCKS_MODULE(kStatusMsgIn)
