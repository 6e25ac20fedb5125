// blk_channel_in: lets the channel named in the dialog fill its output bytes (channel.hpp).
// The block itself never writes them.
#include "channel.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::channel;

void channelInOutputs(uint8_t* data, int32_t* status, void** pwork, const uint8_t* name, int32_t /*nameCount*/,
                      int32_t dataWidth) {
    *status = callChannel(pwork, data, dataWidth, name);
}

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // bytes from the channel
    {.width = 1, .type = kInt32},              // status
};

constexpr BlockDescription kChannelIn = channelBlock({
    .name = "blk_channel_in",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&channelInOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kChannelIn)
