// blk_uart_setup: sets a UART up from seven scalars.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // no UART on the desktop: every request succeeds

void uartSetupOutputs(const uint32_t* /*in0*/, const uint8_t* /*in1*/, const uint8_t* /*in2*/,
                      const uint8_t* /*in3*/, const uint16_t* /*in4*/, const uint16_t* /*in5*/,
                      const uint32_t* /*in6*/, int32_t* status, const uint8_t* /*param*/, int32_t /*paramCount*/) {
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint32},
    {.width = 1, .type = kUint8},
    {.width = 1, .type = kUint8},
    {.width = 1, .type = kUint8},
    {.width = 1, .type = kUint16},
    {.width = 1, .type = kUint16},
    {.width = 1, .type = kUint32},
};

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32},  // status
};

constexpr BlockDescription kUartSetup = withIdleStart({
    .name = "blk_uart_setup",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&uartSetupOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kUartSetup)
