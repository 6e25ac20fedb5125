// blk_serial_command: a fixed 70-byte command line and a byte scalar in, a uint32 answer
// out.  Its widths are fixed, yet it takes part in dimension propagation in the forwarding
// form: proposals go unchanged to the named port, defaults are 70 in and 1 out.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kLineBytes = 70;

void serialCommandOutputs(const uint8_t* /*line*/, const uint8_t* /*in1*/, uint32_t* answer) { *answer = 0; }

constexpr PortSpec kInputs[] = {
    {.width = kLineBytes, .type = kUint8,
     .about = "the 70-byte command line; not read in simulation"},
    {.width = 1, .type = kUint8,
     .about = "byte handed with the line (its meaning is the controller's); not read in simulation"},
};

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kUint32, .byDimensionInfo = true, .frame = FrameData::kNo,
     .about = "the command's answer; 0 in simulation"},
};

constexpr BlockDescription kSerialCommand{
    .name = "blk_serial_command",
    .inputs = kInputs,
    .outputs = kOutputs,
    .dimensions = {.form = DimensionForm::kForwarding, .defaultInputWidth = kLineBytes, .defaultOutputWidth = 1},
    .outputsWrapper = wrapper<&serialCommandOutputs>(),
    .reference = {
        .summary = "Sends a fixed 70-byte command line and gives the answer.",
        .simulation = "writes 0 to output 0 at every step",
        .example = "cmd: {block: blk_serial_command, inputs: {in0: \"status\", in1: 0}}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kSerialCommand)
