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
    {.width = kDynamicWidth, .type = kUint8,
     .about = "received bytes, width from the model; never written in simulation: they keep what the host gave them"},
    {.width = 1, .type = kUint16,
     .about = "number of bytes received: 0 in simulation"},
    {.width = 1, .type = kInt32,
     .about = "status: the receive call's return code; 0 in simulation"},
};

constexpr BlockDescription kUartRx = withIdleStart({
    .name = "blk_uart_rx",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&uartRxOutputs>(),
    .reference = {
        .summary = "Receives bytes from a UART, with their count and a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which UART "
        "it selects on the controller is the controller's HAL's business: in simulation it is passed on and "
        "not read",
        .simulation = "writes 0 to the count and to the status output at every step; the bytes are never written",
        .example = "urx: {block: blk_uart_rx, params: [uint8:1], widths: {out0: 16}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kUartRx)
