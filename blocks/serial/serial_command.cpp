// blk_serial_command: a fixed 70-byte command line and a byte scalar in, a uint32 answer
// out.  Its widths are fixed, yet it takes part in dimension propagation in the forwarding
// form: proposals go unchanged to the named port, defaults are 70 in and 1 out.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kLineBytes = 70;

void serialCommandOutputs(const uint8_t* /*line*/, const uint8_t* /*in1*/, uint32_t* answer) { *answer = 0; }

constexpr PortSpec kInputs[] = {
    {.width = kLineBytes, .type = kUint8},  // the command line
    {.width = 1, .type = kUint8},
};

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kUint32, .byDimensionInfo = true, .frame = FrameData::kNo},
};

constexpr BlockDescription kSerialCommand{
    .name = "blk_serial_command",
    .inputs = kInputs,
    .outputs = kOutputs,
    .dimensions = {.form = DimensionForm::kForwarding, .defaultInputWidth = kLineBytes, .defaultOutputWidth = 1},
    .outputsWrapper = wrapper<&serialCommandOutputs>(),
};

}  // namespace

HALBLOCKS_MODULE(kSerialCommand)
