// blk_uart_tx: the transmit side of a UART.  The byte vector and the status are
// a coupled pair for dimension propagation.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // no UART on the desktop: every request succeeds

// As in the tables, inputs come first, then the status, then the parameter and its count. The last
// argument is the width of in0, the one port here whose width is open. The function writes a
// single status whatever that width is: the five bytes of "hello" give one 0.
void uartTxOutputs(const uint8_t* /*bytes*/, const uint16_t* /*in1*/, const uint8_t* /*in2*/, int32_t* status,
                   const uint8_t* /*param*/, int32_t /*paramCount*/, int32_t /*bytesWidth*/) {
    *status = kStatusOk;
}

// Only the byte vector takes its width from the model; the two values beside it are scalars, which
// is why the function gets one width argument and not three.
constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "bytes to send, width from the model; not read in simulation"},
    {.width = 1, .type = kUint16,
     .about = "uint16 value handed with the bytes (its meaning is the controller's); not read in simulation"},
    {.width = 1, .type = kUint8,
     .about = "uint8 value handed with the bytes (its meaning is the controller's); not read in simulation"},
};

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32, .byDimensionInfo = true, .frame = FrameData::kNo,
     .about = "status: the transmit call's return code; 0 in simulation"},
};

// The port flagged byDimensionInfo above goes with the kCoupled form here. Both default widths are
// 1: for the output that equals its declared width, while for the input it is the only concrete
// width given.
constexpr BlockDescription kUartTx = withIdleStart({
    .name = "blk_uart_tx",
    .inputs = kInputs,
    .outputs = kOutputs,
    .dimensions = {.form = DimensionForm::kCoupled, .defaultInputWidth = 1, .defaultOutputWidth = 1},
    .outputsWrapper = wrapper<&uartTxOutputs>(),
    .reference = {
        .summary = "Sends a byte vector over a UART, with a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which UART "
        "it selects on the controller is the controller's HAL's business: in simulation it is passed on and "
        "not read",
        .simulation = "writes 0 to the status output at every step",
        .example = "utx: {block: blk_uart_tx, params: [uint8:1], inputs: {in0: \"hello\", in1: 5, in2: 0}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kUartTx)
