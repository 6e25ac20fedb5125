// blk_uart_rx: the receive side of a UART.  The byte vector is never written
// in simulation and keeps what the host gave it.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // no UART on the desktop: every request succeeds

void uartRxOutputs(uint8_t* /*bytes*/, uint16_t* count, int32_t* status, const uint8_t* /*param*/,
                   int32_t /*paramCount*/, int32_t /*bytesWidth*/) {
    *count = 0;
    *status = kStatusOk;
}

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // received bytes, sized by the host
    {.width = 1, .type = kUint16},
    {.width = 1, .type = kInt32},              // status
};

constexpr BlockDescription kUartRx = withIdleStart({
    .name = "blk_uart_rx",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&uartRxOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kUartRx)
