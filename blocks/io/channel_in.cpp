// blk_channel_in: lets the channel named in the dialog fill its output bytes (channel.hpp).
// The block itself never writes them.
#include "channel.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::channel;

// Depends on bindChannel having run at start, since callChannel trusts the valid flag and handler
// it left in pwork. With "demo" bound and a width of 8, the handler gets the data pointer and 8,
// returns 0, and that becomes the status. The name's length is dropped here, so a handler must not
// expect a terminator or a count for it.
void channelInOutputs(uint8_t* data, int32_t* status, void** pwork, const uint8_t* name, int32_t /*nameCount*/,
                      int32_t dataWidth) {
    *status = callChannel(pwork, data, dataWidth, name);
}

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "bytes the bound channel delivers, width from the model; \"demo\" writes none, so they keep what the "
         "host gave them"},
    {.width = 1, .type = kInt32,
     .about = "status: the handler's answer (0 for \"demo\"); -1 when the name bound no channel"},
};

// channelBlock takes this description by value and then sets dialogParams, pworkSlots and
// startWrapper itself; values given here for those three would be overwritten.
constexpr BlockDescription kChannelIn = channelBlock({
    .name = "blk_channel_in",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&channelInOutputs>(),
    .reference = {
        .summary = "Lets the channel named in its parameter fill a byte vector and reports the channel's answer.",
        .parameter = "the channel name as bytes (a bare word): \"demo\" binds the demo channel, which answers 0 and "
        "touches no byte; a leading part such as \"dem\", or \"demo\" followed by zero bytes, binds it too; "
        "any other name binds nothing. Bound once, at start",
        .simulation = "calls the bound channel's handler with output 0 and writes its answer to the status output; -1 when "
        "no channel is bound",
        .example = "cin: {block: blk_channel_in, params: [demo], widths: {out0: 8}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kChannelIn)
