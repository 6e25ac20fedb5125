// blk_uart_tx: the transmit side of a UART.  The byte vector and the status are
// a coupled pair for dimension propagation.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // no UART on the desktop: every request succeeds

void uartTxOutputs(const uint8_t* /*bytes*/, const uint16_t* /*in1*/, const uint8_t* /*in2*/, int32_t* status,
                   const uint8_t* /*param*/, int32_t /*paramCount*/, int32_t /*bytesWidth*/) {
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // bytes to send
    {.width = 1, .type = kUint16},
    {.width = 1, .type = kUint8},
};

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32, .byDimensionInfo = true, .frame = FrameData::kNo},  // status
};

constexpr BlockDescription kUartTx = withIdleStart({
    .name = "blk_uart_tx",
    .inputs = kInputs,
    .outputs = kOutputs,
    .dimensions = {.form = DimensionForm::kCoupled, .defaultInputWidth = 1, .defaultOutputWidth = 1},
    .outputsWrapper = wrapper<&uartTxOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kUartTx)
