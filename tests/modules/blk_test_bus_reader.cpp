// A test module with a bus input of one type and a bus output of another, so that the host can
// lay out one of them as the temporary and the other not.  It hands the input's temporary, byte
// for byte, to a plain output, and the CAN id's low byte to the SBUS output.
#include <cstring>

#include "../../blocks/fieldbus/can_message_bus.hpp"
#include "../../blocks/fieldbus/sbus_frame_bus.hpp"
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::fieldbus;

constexpr int32_t kTempBytes = sizeof(CAN_MESSAGE_BUS);

void read(const CAN_MESSAGE_BUS* canIn, uint8_t* bytes, blk_sbus_rx_t* sbusOut) {
    std::memcpy(bytes, canIn, sizeof *canIn);  // padding too: the framework zeroed it
    sbusOut->field2 = static_cast<uint8_t>(canIn->id);
}

constexpr PortSpec kInputs[] = {busPort(kCanMessageBus, "canInBUS")};
constexpr PortSpec kOutputs[] = {{.width = kTempBytes, .type = kUint8}, busPort(kSbusFrameBus, "sbusOutBUS")};

constexpr BlockDescription kReader{
    .name = "blk_test_bus_reader",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&read>(),
};

}  // namespace

HALBLOCKS_MODULE(kReader)
