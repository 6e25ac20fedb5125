// blk_channel_out: hands its input bytes to the channel named in the dialog (channel.hpp).
#include "channel.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::channel;

void channelOutOutputs(const uint8_t* data, int32_t* status, void** pwork, const uint8_t* name,
                       int32_t /*nameCount*/, int32_t dataWidth) {
    *status = callChannel(pwork, const_cast<uint8_t*>(data), dataWidth, name);
}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8, .byDimensionInfo = true, .frame = FrameData::kNo},  // bytes
};

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32, .byDimensionInfo = true, .frame = FrameData::kNo},  // status
};

constexpr BlockDescription kChannelOut = channelBlock({
    .name = "blk_channel_out",
    .inputs = kInputs,
    .outputs = kOutputs,
    .dimensions = {.form = DimensionForm::kCoupled, .defaultInputWidth = 1, .defaultOutputWidth = 1},
    .outputsWrapper = wrapper<&channelOutOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kChannelOut)
