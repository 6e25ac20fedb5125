// A test module that hands its two bus inputs unchanged to its two bus outputs, so the tests
// can see what the framework's element copies put into and take out of the temporaries.
#include <cstring>

#include "../../blocks/fieldbus/can_message_bus.hpp"
#include "../../blocks/fieldbus/sbus_frame_bus.hpp"
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::fieldbus;

// Field by field, as a block's wrapper would: the padding between fields is never written.
void echo(const CAN_MESSAGE_BUS* canIn, const blk_sbus_rx_t* sbusIn, CAN_MESSAGE_BUS* canOut, blk_sbus_rx_t* sbusOut) {
    canOut->field1 = canIn->field1;
    canOut->field2 = canIn->field2;
    canOut->field3 = canIn->field3;
    canOut->field4 = canIn->field4;
    canOut->id = canIn->id;
    canOut->timestamp = canIn->timestamp;
    std::memcpy(canOut->data, canIn->data, sizeof canOut->data);
    std::memcpy(sbusOut->channels, sbusIn->channels, sizeof sbusOut->channels);
    sbusOut->field2 = sbusIn->field2;
    sbusOut->field3 = sbusIn->field3;
    std::memcpy(&sbusOut->flag, &sbusIn->flag, 1);  // the raw byte: the test sends any value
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
