// blk_uart_setup: sets a UART up from seven scalars.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // no UART on the desktop: every request succeeds

// The argument order mirrors the tables below: seven input pointers with the types of kInputs,
// then the status for kOutputs, then the parameter's bytes and their count. Only the status is
// written; the unnamed arguments are not read, so no setting can change the result.
void uartSetupOutputs(const uint32_t* /*in0*/, const uint8_t* /*in1*/, const uint8_t* /*in2*/,
                      const uint8_t* /*in3*/, const uint16_t* /*in4*/, const uint16_t* /*in5*/,
                      const uint32_t* /*in6*/, int32_t* status, const uint8_t* /*param*/, int32_t /*paramCount*/) {
    *status = kStatusOk;
}

// The position in this table is the port number, and each type must agree with the matching
// pointer of uartSetupOutputs: uint32, three uint8, two uint16, uint32. The first needs its 32
// bits: the example's 115200 is more than a uint16 holds (65535).
constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint32, .about = "first uint32 set-up value handed to the UART set-up call (its meaning is the controller's); not read in simulation"},
    {.width = 1, .type = kUint8, .about = "first uint8 set-up value handed to the UART set-up call (its meaning is the controller's); not read in simulation"},
    {.width = 1, .type = kUint8, .about = "second uint8 set-up value handed to the UART set-up call (its meaning is the controller's); not read in simulation"},
    {.width = 1, .type = kUint8, .about = "third uint8 set-up value handed to the UART set-up call (its meaning is the controller's); not read in simulation"},
    {.width = 1, .type = kUint16, .about = "first uint16 set-up value handed to the UART set-up call (its meaning is the controller's); not read in simulation"},
    {.width = 1, .type = kUint16, .about = "second uint16 set-up value handed to the UART set-up call (its meaning is the controller's); not read in simulation"},
    {.width = 1, .type = kUint32, .about = "second uint32 set-up value handed to the UART set-up call (its meaning is the controller's); not read in simulation"},
};

// Width 1 because uartSetupOutputs stores a single int32 through its status pointer.
constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32,
     .about = "status: the set-up call's return code; 0 in simulation"},
};

// The function is bound as a template argument of wrapper, so its signature is fixed at compile
// time; a port added to a table needs its argument there too.
constexpr BlockDescription kUartSetup = withIdleStart({
    .name = "blk_uart_setup",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&uartSetupOutputs>(),
    .reference = {
        .summary = "Sets a UART up from seven scalar settings, with a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which UART "
        "it selects on the controller is the controller's HAL's business: in simulation it is passed on and "
        "not read",
        .simulation = "writes 0 to the status output at every step",
        .example = "uart: {block: blk_uart_setup, params: [uint8:1], inputs: {in0: 115200, in1: 8, in2: 0, in3: 1, in4: "
        "0, in5: 0, in6: 0}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kUartSetup)
