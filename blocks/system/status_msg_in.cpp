// blk_status_msg_in: status messages from the model to the controller.  In simulation the
// inputs are never read.  The block registers the output data-type callback too; with no
// output port it has nothing to act on.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void statusMsgInOutputs(const uint8_t* /*message*/, const uint8_t* /*in1*/, const uint8_t* /*in2*/,
                        int32_t /*messageWidth*/) {}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "status message bytes, width from the model; not read in simulation"},
    {.width = 1, .type = kUint8,
     .about = "first byte handed with the message; not read in simulation"},
    {.width = 1, .type = kUint8,
     .about = "second byte handed with the message; not read in simulation"},
};

constexpr BlockDescription kStatusMsgIn{
    .name = "blk_status_msg_in",
    .inputs = kInputs,
    .typeCallbacks = TypeCallbacks::kAll,
    .outputsWrapper = wrapper<&statusMsgInOutputs>(),
    .reference = {
        .summary = "Hands a status message to the controller: bytes and two scalars.",
        .simulation = "does nothing: its inputs are not read",
        .example = "smi: {block: blk_status_msg_in, inputs: {in0: \"ok\", in1: 0, in2: 0}}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kStatusMsgIn)
