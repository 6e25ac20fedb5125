// blk_status_msg_out: status messages from the controller to the model.  In simulation
// nothing arrives: the outputs are never written and keep what the host gave them.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void statusMsgOutOutputs(const uint8_t* /*in0*/, uint8_t* /*message*/, uint8_t* /*out1*/, uint8_t* /*out2*/,
                         int32_t /*messageWidth*/) {}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint8,
     .about = "byte handed to the status message service (its meaning is the controller's); not read in simulation"},
};

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "status message bytes, width from the model; never written in simulation"},
    {.width = 1, .type = kUint8,
     .about = "first byte delivered with the message; never written in simulation"},
    {.width = 1, .type = kUint8,
     .about = "second byte delivered with the message; never written in simulation"},
};

constexpr BlockDescription kStatusMsgOut{
    .name = "blk_status_msg_out",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&statusMsgOutOutputs>(),
    .reference = {
        .summary = "Delivers a status message from the controller: bytes and two scalars.",
        .simulation = "does nothing: its outputs keep what the host gave them",
        .example = "smo: {block: blk_status_msg_out, widths: {out0: 16}, inputs: {in0: 0}}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kStatusMsgOut)
