// A test module that hands its two bus inputs unchanged to its two bus outputs, so the tests
// can see what the framework's element copies put into and take out of the temporaries.
#include "../../blocks/fieldbus/can_message_bus.hpp"
#include "../../blocks/fieldbus/sbus_frame_bus.hpp"
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::fieldbus;

void echo(const CAN_MESSAGE_BUS* canIn, const blk_sbus_rx_t* sbusIn, CAN_MESSAGE_BUS* canOut, blk_sbus_rx_t* sbusOut) {
    *canOut = *canIn;
    *sbusOut = *sbusIn;
}

constexpr PortSpec kInputs[] = {busPort(kCanMessageBus, "canInBUS"), busPort(kSbusFrameBus, "sbusInBUS")};
constexpr PortSpec kOutputs[] = {busPort(kCanMessageBus, "canOutBUS"), busPort(kSbusFrameBus, "sbusOutBUS")};

constexpr BlockDescription kEcho{
    .name = "blk_test_bus_echo",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&echo>(),
};

}  // namespace

HALBLOCKS_MODULE(kEcho)
