// blk_channel_out: hands its input bytes to the channel named in the dialog (channel.hpp).
#include "channel.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::channel;

// ChannelHandler has one signature for both directions, with a writable data pointer, so the const
// has to be cast away to make the call. The compiler therefore no longer guards the input, and the
// rule that a handler only reads these bytes rests on the handlers in channelTable. When no name
// was bound, callChannel returns -1 before the data pointer is used at all.
void channelOutOutputs(const uint8_t* data, int32_t* status, void** pwork, const uint8_t* name,
                       int32_t /*nameCount*/, int32_t dataWidth) {
    *status = callChannel(pwork, const_cast<uint8_t*>(data), dataWidth, name);
}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8, .byDimensionInfo = true, .frame = FrameData::kNo,
     .about = "bytes handed to the bound channel's handler, width from the model"},
};

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32, .byDimensionInfo = true, .frame = FrameData::kNo,
     .about = "status: the handler's answer (0 for \"demo\"); -1 when the name bound no channel"},
};

// Input and status are handled as a coupled pair, both starting from a default width of 1. The
// input may grow with the model, but the status stays one wide: five input bytes give the handler
// a count of 5 and still yield a single answer. Start binding and work slots come from
// channelBlock, as the Outputs wrapper needs them.
constexpr BlockDescription kChannelOut = channelBlock({
    .name = "blk_channel_out",
    .inputs = kInputs,
    .outputs = kOutputs,
    .dimensions = {.form = DimensionForm::kCoupled, .defaultInputWidth = 1, .defaultOutputWidth = 1},
    .outputsWrapper = wrapper<&channelOutOutputs>(),
    .reference = {
        .summary = "Hands a byte vector to the channel named in its parameter and reports the channel's answer.",
        .parameter = "the channel name as bytes (a bare word): \"demo\" binds the demo channel, which answers 0 and "
        "touches no byte; a leading part such as \"dem\", or \"demo\" followed by zero bytes, binds it too; "
        "any other name binds nothing. Bound once, at start",
        .simulation = "calls the bound channel's handler with input 0 and writes its answer to the status output; -1 when "
        "no channel is bound",
        .example = "cout: {block: blk_channel_out, params: [demo], inputs: {in0: \"hello\"}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kChannelOut)
