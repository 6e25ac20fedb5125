// blk_nvm_read: a read from non-volatile memory.  The simulation holds no data, so the
// byte output keeps what the host gave it.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // every request succeeds in simulation

// Seven arguments: two inputs, two outputs, the parameter's bytes and count, then the width of
// output 0. The two trailing int32 values have the same kind, so the wrapper check cannot tell
// them apart if they are swapped; only the order fixes their meaning.
void nvmReadOutputs(const uint32_t*, const uint16_t*, uint8_t*, int32_t* status, const uint8_t*, int32_t, int32_t) {
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint32,
     .about = "uint32 value handed to the read call (e.g. where to read; its meaning is the controller's); not "
         "read in simulation"},
    {.width = 1, .type = kUint16,
     .about = "uint16 value handed to the read call (e.g. how many; its meaning is the controller's); not read in "
         "simulation"},
};
// The dynamic port has to stay first: hasOutputWidthArg looks at outputs[0] alone. With status
// first, the width argument would vanish, the arity would fall from 7 to 6, and nvmReadOutputs
// would no longer match.
constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "bytes read, width from the model; never written in simulation: they keep what the host gave them"},
    {.width = 1, .type = kInt32,
     .about = "status: the read call's return code; 0 in simulation"},
};

constexpr BlockDescription kNvmRead = withIdleStart({
    .name = "blk_nvm_read",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&nvmReadOutputs>(),
    .reference = {
        .summary = "Reads bytes from non-volatile memory, with a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "memory area it selects on the controller is the controller's HAL's business: in simulation it is "
        "passed on and not read",
        .simulation = "writes 0 to the status output at every step; the bytes are never written",
        .example = "nvr: {block: blk_nvm_read, params: [uint8:1], widths: {out0: 8}, inputs: {in0: 0, in1: 8}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kNvmRead)
